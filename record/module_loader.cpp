#include "record/module_loader.hpp"

#include "frontend/module_loader.hpp"

namespace ruo::record {

OpenWriter load_recorder() {
  static OpenWriter loaded = nullptr;
  if (loaded != nullptr) return loaded;
  const frontend::LoadedSymbol entry =
      frontend::load_module_symbol(kModuleFileName, kOpenWriterSymbol);
  if (entry.address == nullptr) {
    // Where ruo is installed from packages, the recorder is a package of its own.
    throw WriteError("cannot load the recorder (" + entry.error +
                     (entry.missing ? "; the package ruo-tools has it" : "") + ")");
  }
  loaded = reinterpret_cast<OpenWriter>(entry.address);
  return loaded;
}

}  // namespace ruo::record
