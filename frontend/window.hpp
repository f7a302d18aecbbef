// The window frontend (SDL2): the scanout at 4:3 in a resizable window, scaled with nearest
// neighbours (crisp pixels) into the largest 4:3 rectangle that fits, black bars around it;
// full screen with --fullscreen, toggled with Alt+Enter or F11; key presses and releases go to
// the keyboard as set-1 scan codes; the close button stops the run.
#pragma once

#include <memory>
#include <string>

#include "frontend/frontend.hpp"

namespace ruo::frontend {

struct WindowSettings {
  // The window's first size: scale x (320 x 240), the 320 x 200 screen at 4:3 (its 400 scan
  // lines each 0.6 x scale tall). 0: the largest scale that fits the desktop comfortably.
  int scale = 0;
  bool fullscreen = false;
};

struct OpenedWindow {
  std::unique_ptr<Frontend> window;  // null when it could not open
  std::string error;                 // then why, in SDL's words
};

// False when this ruo was built without SDL2 (and so without its window module).
bool window_built_in();

// In ruo: opens the window module, and through it the window; when either fails, why.
OpenedWindow load_window(const WindowSettings& settings);

// In the window module (window_sdl.cpp): opens the window with SDL2.
OpenedWindow open_window(const WindowSettings& settings);

}  // namespace ruo::frontend
