/*
 * Tests the choice of frontend when none is asked for, and the line printed when that choice is
 * headless. Both functions work from a Surroundings value alone, so the tests describe a situation
 * in flags and need no real display or terminal.
 */
#include "frontend/frontend_choice.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ruo::frontend {
namespace {

Surroundings around(bool window_built_in, bool display_present, bool output_is_terminal,
                    bool terminal_drawable = true) {
  Surroundings s;
  s.window_built_in = window_built_in;
  s.display_present = display_present;
  s.output_is_terminal = output_is_terminal;
  s.terminal_drawable = terminal_drawable;
  return s;
}

struct ChoiceCase {
  Surroundings surroundings;
  FrontendKind expected;
};
// GoogleTest calls this to show a failing case: 101 is a window built in, no display, output to a
// terminal.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.surroundings.window_built_in << c.surroundings.display_present
      << c.surroundings.output_is_terminal;
}

class AutomaticFrontend : public testing::TestWithParam<ChoiceCase> {};

TEST_P(AutomaticFrontend, WindowThenTerminalThenHeadless) {
  EXPECT_EQ(automatic_frontend(GetParam().surroundings), GetParam().expected);
}

// The window needs both its support and a display; failing that, the terminal needs both a
// terminal as output and the means to draw on it.
INSTANTIATE_TEST_SUITE_P(
    , AutomaticFrontend,
    testing::Values(ChoiceCase{around(true, true, true), FrontendKind::window},
                    ChoiceCase{around(true, true, false), FrontendKind::window},
                    ChoiceCase{around(true, false, true), FrontendKind::terminal},  // no display
                    ChoiceCase{around(false, true, true), FrontendKind::terminal},  // no SDL2
                    ChoiceCase{around(false, true, false), FrontendKind::headless},
                    ChoiceCase{around(true, false, false), FrontendKind::headless},
                    // TERM=dumb, or no terminfo entry for it
                    ChoiceCase{around(false, false, true, false), FrontendKind::headless}),
    [](const testing::TestParamInfo<ChoiceCase>& info) {
      const Surroundings& s = info.param.surroundings;
      return std::string(s.window_built_in ? "Sdl" : "NoSdl") +
             (s.display_present ? "Display" : "NoDisplay") +
             (s.output_is_terminal ? "Tty" : "NoTty") + (s.terminal_drawable ? "" : "CannotDraw");
    });

// What auto's headless fallback says: why neither the window nor the terminal, and how it ends.
TEST(HeadlessFallback, SaysWhyAndHowTheRunEnds) {
  const std::string end = "; running until Ctrl+C (or --stop-after=N)";
  // The window is built in here, so the missing display is the reason given for it; the terminal's
  // reason is quoted word for word.
  Surroundings dumb = around(true, false, true, false);
  dumb.terminal_why_not = "TERM=dumb cannot place the cursor";
  EXPECT_EQ(headless_fallback_line(dumb),
            "no picture: no display (DISPLAY is not set), TERM=dumb cannot place the cursor" + end);
  EXPECT_EQ(headless_fallback_line(around(false, true, false)),
            "no picture: this ruo has no window, standard output is no terminal" + end);
  // The same flags as in the case before, but a recorded window error takes the place of "this ruo
  // has no window".
  Surroundings broken = around(false, true, false);
  broken.window_error = "no X server at :9";
  EXPECT_EQ(
      headless_fallback_line(broken),
      "no picture: cannot open a window (no X server at :9), standard output is no terminal" + end);
}

}  // namespace
}  // namespace ruo::frontend
