// The window frontend (SDL2): the scanout at 4:3 in a resizable window, scaled into the largest
// 4:3 rectangle that fits, black bars around it: sharp (whole-number nearest-neighbour scaling,
// then linear filtering to the size) or nearest neighbour alone; full screen with --fullscreen,
// toggled with Alt+Enter or F11; key presses (not their auto-repeats) and releases go to the
// keyboard as set-1 scan codes; the close button stops the run.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "frontend/frontend.hpp"

namespace ruo::frontend {

enum class WindowScaling {
  sharp,    // even pixels with crisp edges at any size (see sharp_prescale in letterbox.hpp)
  nearest,  // every window pixel is the scanout pixel under its centre
};

struct WindowSettings {
  // The window's first size: scale x (320 x 240), the 320 x 200 screen at 4:3 (its 400 scan
  // lines each 0.6 x scale tall). 0: the largest scale that fits the desktop comfortably.
  int scale = 0;
  bool fullscreen = false;
  WindowScaling scaling = WindowScaling::sharp;
};

// An open window; when it could not open, why (in words a user acts on).
struct OpenedWindow {
  std::unique_ptr<Frontend> window;
  std::string note;  // a line for stderr, or empty (a scale that did not fit)
};

// False when this ruo was built without SDL2 (and so without its window module); in the web build,
// whether the page has its canvas.
// Neither function prints anything; the caller prints the error or the note after "ruo: ".
bool window_built_in();

// In ruo: opens the window module, and through it the window; when either fails, why.
Result<OpenedWindow> load_window(const WindowSettings& settings);

// In the window module (window_sdl.cpp): opens the window with SDL2; in the web build
// (canvas.cpp), the canvas.
Result<OpenedWindow> open_window(const WindowSettings& settings);

}  // namespace ruo::frontend
