// Which frontend --frontend=auto picks: the window when it is built in and a display is there,
// else the terminal when standard output is a terminal that it can draw on, else none
// (headless).
#pragma once

#include <string>

namespace ruo::frontend {

enum class FrontendKind { window, terminal, headless };

struct Surroundings {
  bool window_built_in = false;
  bool display_present = false;  // an X11 or Wayland display to open a window on
  bool output_is_terminal = false;
  bool terminal_drawable = true;  // TERM names a terminal with colours and cursor addressing
  std::string terminal_why_not;   // when it does not: why (decide_terminal_look's words)
  std::string window_error;       // a window that was tried and could not open: why
};

Surroundings surroundings_of_this_process();

FrontendKind automatic_frontend(const Surroundings& surroundings);

// The line that says why auto runs headless and how such a run ends, e.g. "no picture: no
// display (DISPLAY is not set), TERM=dumb cannot place the cursor; running until Ctrl+C (or
// --stop-after=N)". Said only for a run that would not end by itself.
std::string headless_fallback_line(const Surroundings& surroundings);

}  // namespace ruo::frontend
