// Without SDL2 there is no window; with it, window_sdl.cpp holds the window.
#include "frontend/window.hpp"

#ifndef RUO_HAVE_SDL2
namespace ruo::frontend {

bool window_built_in() {
  return false;
}

OpenedWindow open_window(const WindowSettings&) {
  return {nullptr, "this ruo was built without SDL2", {}};
}

}  // namespace ruo::frontend
#endif
