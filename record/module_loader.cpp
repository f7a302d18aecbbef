#include "record/module_loader.hpp"

#include <cerrno>

#include "base/module_loader.hpp"

namespace ruo::record {

OpenWriter load_recorder() {
  static OpenWriter loaded = nullptr;
  if (loaded != nullptr) return loaded;
  const Result<void*> entry = load_module_symbol(kModuleFileName, kOpenWriterSymbol);
  if (!entry.ok()) {
    // Where ruo is installed from packages, the recorder is a package of its own.
    throw WriteError("cannot load the recorder (" + entry.cause() +
                     (entry.error() == ENOENT ? "; the package ruo-tools has it" : "") + ")");
  }
  loaded = reinterpret_cast<OpenWriter>(*entry);
  return loaded;
}

}  // namespace ruo::record
