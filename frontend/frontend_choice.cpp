#include "frontend/frontend_choice.hpp"

#include <unistd.h>

#include <cstdlib>

#include "frontend/terminal_look.hpp"
#include "frontend/window.hpp"

namespace ruo::frontend {

namespace {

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
  s.terminal_drawable = decide_terminal_look(facts_of_this_terminal()).look.has_value();
  return s;
}

FrontendKind automatic_frontend(const Surroundings& s) {
  if (s.window_built_in && s.display_present) return FrontendKind::window;
  if (s.output_is_terminal && s.terminal_drawable) return FrontendKind::terminal;
  return FrontendKind::headless;
}

}  // namespace ruo::frontend
