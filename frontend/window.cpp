// The window in ruo: the window module is opened on the first window, and with it SDL2. In the web
// build canvas.cpp stands in for the window, linked in.
#include "frontend/window.hpp"

#ifdef RUO_HAVE_CANVAS
namespace ruo::frontend {

Result<OpenedWindow> load_window(const WindowSettings& settings) {
  return open_window(settings);
}

}  // namespace ruo::frontend
#else
#include <cstring>

#include "base/module_loader.hpp"
#include "frontend/window_module.hpp"
#include "ruo_install_layout.hpp"
#include "ruo_version.hpp"

namespace ruo::frontend {

bool window_built_in() {
  return kWindowModuleBuilt;
}

Result<OpenedWindow> load_window(const WindowSettings& settings) {
  if (!kWindowModuleBuilt) return failure("this ruo was built without SDL2");
  const Result<void*> entry = load_module_symbol(kWindowModuleFile, kWindowModuleEntryName);
  if (!entry.ok()) return entry.failure();
  const auto* module = static_cast<const WindowModuleEntry*>(*entry);
  if (std::strcmp(module->build_stamp, RUO_BUILD_STAMP) != 0) {
    return failure(std::string(kWindowModuleFile) + " is from another build (" +
                   module->build_stamp + ", this ruo is " + RUO_BUILD_STAMP + ")");
  }
  return module->open(settings);
}

}  // namespace ruo::frontend
#endif
