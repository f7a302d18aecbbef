// Which frontend --frontend=auto picks: the window when it is built in and a display is there,
// else the terminal when standard output is a terminal that it can draw on, else none
// (headless).
#pragma once

namespace ruo::frontend {

enum class FrontendKind { window, terminal, headless };

struct Surroundings {
  bool window_built_in = false;
  bool display_present = false;  // an X11 or Wayland display to open a window on
  bool output_is_terminal = false;
  bool terminal_drawable = true;  // TERM names a terminal with colours and cursor addressing
};

Surroundings surroundings_of_this_process();

FrontendKind automatic_frontend(const Surroundings& surroundings);

}  // namespace ruo::frontend
