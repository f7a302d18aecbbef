/*
 * Runs a table of browser key codes, the code names of DOM keyboard events, through
 * set1_key_of_dom_code and compares each result with the set-1 key expected.
 */
#include "frontend/canvas_keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ruo::frontend {
namespace {

struct CodeCase {
  const char* code;
  // An empty key means that the code has none. The flag given for NumpadEnter and AltRight sets
  // them apart from Enter and the left Alt, which share their scan codes.
  Set1Key key;
};

class DomCode : public testing::TestWithParam<CodeCase> {};

TEST_P(DomCode, GivesTheSet1KeyAtThatPosition) {
  EXPECT_EQ(set1_key_of_dom_code(GetParam().code), GetParam().key) << GetParam().code;
}

// The last F code has a number too large for 64 bits, so it must be turned down, not wrapped into
// range.
INSTANTIATE_TEST_SUITE_P(
    Keys, DomCode,
    testing::Values(CodeCase{"Escape", set1::kEscape}, CodeCase{"KeyA", {0x1E}},
                    CodeCase{"KeyQ", {0x10}}, CodeCase{"KeyZ", {0x2C}}, CodeCase{"Digit1", {0x02}},
                    CodeCase{"Digit0", {0x0B}}, CodeCase{"Space", set1::kSpace},
                    CodeCase{"Enter", set1::kEnter}, CodeCase{"F1", set1::kF1},
                    CodeCase{"F10", {0x44}}, CodeCase{"F12", set1::kF12},
                    CodeCase{"ArrowUp", set1::kUp}, CodeCase{"ArrowLeft", set1::kLeft},
                    CodeCase{"Numpad5", {0x4C}}, CodeCase{"Numpad0", {0x52}},
                    CodeCase{"NumpadEnter", {0x1C, true}}, CodeCase{"ShiftLeft", set1::kLeftShift},
                    CodeCase{"AltRight", {0x38, true}}, CodeCase{"IntlBackslash", {0x56}},
                    // Nothing, for what has no set-1 key or is no code at all.
                    CodeCase{"AudioVolumeUp", {}}, CodeCase{"Unidentified", {}}, CodeCase{"", {}},
                    CodeCase{"Key", {}}, CodeCase{"Keya", {}}, CodeCase{"KeyAB", {}},
                    CodeCase{"F0", {}}, CodeCase{"F13", {}}, CodeCase{"F01", {}},
                    CodeCase{"Digit10", {}}, CodeCase{"F99999999999999999999", {}}),
    [](const auto& info) {
      // GoogleTest needs a unique, non-empty name of letters, digits or underscores for each case,
      // so the empty code gets a word.
      return *info.param.code == '\0' ? std::string("Empty") : std::string(info.param.code);
    });

}  // namespace
}  // namespace ruo::frontend
