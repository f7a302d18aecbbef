#include "frontend/frontend_choice.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ruo::frontend {
namespace {

struct ChoiceCase {
  Surroundings surroundings;
  FrontendKind expected;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.surroundings.window_built_in << c.surroundings.display_present
      << c.surroundings.output_is_terminal;
}

class AutomaticFrontend : public testing::TestWithParam<ChoiceCase> {};

TEST_P(AutomaticFrontend, WindowThenTerminalThenHeadless) {
  EXPECT_EQ(automatic_frontend(GetParam().surroundings), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    , AutomaticFrontend,
    testing::Values(ChoiceCase{{true, true, true}, FrontendKind::window},
                    ChoiceCase{{true, true, false}, FrontendKind::window},
                    ChoiceCase{{true, false, true}, FrontendKind::terminal},  // no display
                    ChoiceCase{{false, true, true}, FrontendKind::terminal},  // no SDL2
                    ChoiceCase{{false, true, false}, FrontendKind::headless},
                    ChoiceCase{{true, false, false}, FrontendKind::headless},
                    // TERM=dumb, or no terminfo entry for it
                    ChoiceCase{{false, false, true, false}, FrontendKind::headless}),
    [](const testing::TestParamInfo<ChoiceCase>& info) {
      const Surroundings& s = info.param.surroundings;
      return std::string(s.window_built_in ? "Sdl" : "NoSdl") +
             (s.display_present ? "Display" : "NoDisplay") +
             (s.output_is_terminal ? "Tty" : "NoTty") + (s.terminal_drawable ? "" : "CannotDraw");
    });

}  // namespace
}  // namespace ruo::frontend
