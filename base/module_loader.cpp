#include "base/module_loader.hpp"

#include <dlfcn.h>

#include <cerrno>

#include <filesystem>
#include <vector>

#include "base/program_location.hpp"
#include "ruo_install_layout.hpp"

namespace ruo {

Result<void*> load_module_symbol(const std::string& file_name, const char* symbol) {
  const std::filesystem::path home = program_directory();
  if (home.empty()) return failure("cannot find the folder of this program");
  const std::vector<std::filesystem::path> candidates{
      home / file_name, (home / kModuleFolderFromProgram).lexically_normal() / file_name};
  std::error_code ignored;
  for (const std::filesystem::path& candidate : candidates) {
    if (!std::filesystem::exists(candidate, ignored)) continue;
    // RTLD_LOCAL: the module's symbols serve only this look-up. RTLD_NOW: a missing library
    // shows here, not in the middle of a run.
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return failure(dlerror());
    void* address = dlsym(handle, symbol);
    if (address == nullptr) return failure(candidate.string() + ": no " + symbol + " in it");
    return address;
  }
  std::string places;
  for (const std::filesystem::path& candidate : candidates) {
    places += (places.empty() ? "" : " or ") + candidate.parent_path().string();
  }
  // ENOENT: the module is not there at all (rather than there and unusable).
  return Failure{ENOENT, file_name + " is not installed (looked in " + places + ")"};
}

}  // namespace ruo
