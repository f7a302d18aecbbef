// Without SDL2 there is no window; with it, window_sdl.cpp holds the window, and in the web build
// canvas.cpp stands in for it.
#include "frontend/window.hpp"

#if !defined(RUO_HAVE_SDL2) && !defined(RUO_HAVE_CANVAS)
namespace ruo::frontend {

bool window_built_in() {
  return false;
}

OpenedWindow open_window(const WindowSettings&) {
  return {nullptr, "this ruo was built without SDL2", {}};
}

}  // namespace ruo::frontend
#endif
