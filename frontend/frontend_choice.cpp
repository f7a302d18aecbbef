/*
 * Gathers what the process can display on, picks a frontend from those facts, and words the reason
 * when neither window nor terminal will do. Only the gathering step looks at the environment; the
 * other two functions work from the Surroundings alone.
 */
#include "frontend/frontend_choice.hpp"

#include <unistd.h>

#include <cstdlib>

#include "frontend/terminal_look.hpp"
#include "frontend/window.hpp"

namespace ruo::frontend {

namespace {

// A variable set to the empty string counts as not set.
bool environment_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

Surroundings surroundings_of_this_process() {
  Surroundings s;
  s.window_built_in = window_built_in();
  s.display_present = environment_set("DISPLAY") || environment_set("WAYLAND_DISPLAY");
  s.output_is_terminal = isatty(STDOUT_FILENO) != 0;
  const Result<TerminalLook> look = decide_terminal_look(facts_of_this_terminal());
  s.terminal_drawable = look.ok();
  if (!look) s.terminal_why_not = look.cause();
  return s;
}

std::string headless_fallback_line(const Surroundings& s) {
  std::string why;
  // The most specific cause wins: an error from a window that was tried hides the two general
  // reasons.
  if (!s.window_error.empty()) {
    why = "cannot open a window (" + s.window_error + ")";
  } else if (!s.window_built_in) {
    why = "this ruo has no window";
  } else {
    why = "no display (DISPLAY is not set)";
  }
  why += ", ";
  if (!s.output_is_terminal) {
    why += "standard output is no terminal";
  } else {
    // Output is a terminal here, so the cause must be the one recorded when its look was refused.
    why += s.terminal_why_not;
  }
  return "no picture: " + why + "; running until Ctrl+C (or --stop-after=N)";
}

FrontendKind automatic_frontend(const Surroundings& s) {
  if (s.window_built_in && s.display_present) return FrontendKind::window;
  if (s.output_is_terminal && s.terminal_drawable) return FrontendKind::terminal;
  return FrontendKind::headless;
}

}  // namespace ruo::frontend
