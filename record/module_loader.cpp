#include "record/module_loader.hpp"

#include "base/module_loader.hpp"

namespace ruo::record {

OpenWriter load_recorder() {
  static OpenWriter loaded = nullptr;
  if (loaded != nullptr) return loaded;
  const Result<void*> entry = load_module_symbol(kModuleFileName, kOpenWriterSymbol);
  if (!entry.ok()) throw WriteError("cannot load the recorder (" + entry.cause() + ")");
  loaded = reinterpret_cast<OpenWriter>(*entry);
  return loaded;
}

}  // namespace ruo::record
