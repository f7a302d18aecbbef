#include "record/module_loader.hpp"

#include <dlfcn.h>

#include <system_error>

#include "ruo_install_layout.hpp"

namespace ruo::record {

std::vector<std::filesystem::path> module_places(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  return {folder / kModuleFileName,
          (folder / kModuleFolderFromProgram).lexically_normal() / kModuleFileName};
}

OpenWriter load_recorder() {
  static OpenWriter loaded = nullptr;
  if (loaded != nullptr) return loaded;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw WriteError("cannot load the recorder (" + error.message() + ")");
  std::string why;
  for (const std::filesystem::path& place : module_places(program)) {
    if (!std::filesystem::exists(place, error)) continue;
    void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      why = dlerror();
      continue;
    }
    void* entry = dlsym(module, kOpenWriterSymbol);
    if (entry == nullptr) {
      why = place.string() + " has no " + kOpenWriterSymbol;
      dlclose(module);
      continue;
    }
    loaded = reinterpret_cast<OpenWriter>(entry);
    return loaded;
  }
  if (why.empty()) why = std::string(kModuleFileName) + " is not installed";
  throw WriteError("cannot load the recorder (" + why + ")");
}

}  // namespace ruo::record
