#include "frontend/terminal_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruo::frontend {
namespace {

using Codes = std::vector<std::uint8_t>;

struct Case {
  const char* name;
  std::string input;
  bool more_may_follow;
  Codes scan_codes;
  std::size_t consumed;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class TerminalKeys : public testing::TestWithParam<Case> {};

TEST_P(TerminalKeys, DecodeToSetOneScanCodes) {
  const Case& c = GetParam();
  const DecodedKeys keys = decode_terminal_keys(c.input, c.more_may_follow);
  EXPECT_EQ(keys.scan_codes, c.scan_codes);
  EXPECT_EQ(keys.consumed, c.consumed);
}

INSTANTIATE_TEST_SUITE_P(
    , TerminalKeys,
    testing::Values(
        // A lone ESC is the ESC key, pressed and released, once nothing can follow it...
        Case{"LoneEscIsEsc", "\x1b", false, {0x01, 0x81}, 1},
        // ...and is held back while the rest of a sequence may still come.
        Case{"TrailingEscWaits", "\x1b", true, {}, 0},
        Case{"TrailingEscWaitsAfterKeys", "a\x1b", true, {0x1E, 0x9E}, 1},
        Case{"TwoEscs", "\x1b\x1b", false, {0x01, 0x81, 0x01, 0x81}, 2},
        Case{"EscBeforeControlByte", "\x1b\r", false, {0x01, 0x81, 0x1C, 0x9C}, 2},
        // Escape sequences are other keys, never ESC.
        Case{"ArrowUp", "\x1b[A", true, {0xE0, 0x48, 0xE0, 0xC8}, 3},
        Case{"ArrowsInApplicationMode",
             "\x1bOB\x1bOD",
             true,
             {0xE0, 0x50, 0xE0, 0xD0, 0xE0, 0x4B, 0xE0, 0xCB},
             6},
        Case{"ArrowWithModifier", "\x1b[1;5C", true, {0xE0, 0x4D, 0xE0, 0xCD}, 6},
        Case{"F1FromSs3", "\x1bOP", true, {0x3B, 0xBB}, 3},
        Case{"F5FromTilde", "\x1b[15~", true, {0x3F, 0xBF}, 5},
        Case{"F12FromTilde", "\x1b[24~", true, {0x58, 0xD8}, 5},
        Case{"F2OfTheLinuxConsole", "\x1b[[B", true, {0x3C, 0xBC}, 4},
        Case{"DeleteAndPageDown",
             "\x1b[3~\x1b[6~",
             true,
             {0xE0, 0x53, 0xE0, 0xD3, 0xE0, 0x51, 0xE0, 0xD1},
             8},
        Case{"UnknownSequenceIsNoKey", "\x1b[99~\x1b[?1u", true, {}, 10},
        Case{"UnfinishedSequenceWaits", "x\x1b[1;", true, {0x2D, 0xAD}, 1},
        // An unfinished sequence that nothing completes was typed: ESC, then its characters.
        Case{"UnfinishedSequenceThatEnds", "\x1b[", false, {0x01, 0x81, 0x1A, 0x9A}, 2},
        // Characters: the key, with Shift, Ctrl or Alt around it where the character needs it.
        Case{"Letter", "q", false, {0x10, 0x90}, 1},
        Case{"CapitalLetter", "Q", false, {0x2A, 0x10, 0x90, 0xAA}, 1},
        Case{"ShiftedDigit", "!", false, {0x2A, 0x02, 0x82, 0xAA}, 1},
        Case{"Enter", "\r", false, {0x1C, 0x9C}, 1}, Case{"Space", " ", false, {0x39, 0xB9}, 1},
        Case{"Backspace", "\x7f", false, {0x0E, 0x8E}, 1},
        Case{"CtrlLetter", "\x01", false, {0x1D, 0x1E, 0x9E, 0x9D}, 1},
        Case{"AltLetter", "\x1bx", false, {0x38, 0x2D, 0xAD, 0xB8}, 2},
        Case{"ShiftTab", "\x1b[Z", false, {0x2A, 0x0F, 0x8F, 0xAA}, 3},
        // A character beyond ASCII has no key on the US keyboard.
        Case{"Utf8CharacterIsNoKey", "\xc3\xa9z", false, {0x2C, 0xAC}, 3}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The caller keeps the unconsumed rest and passes it again in front of the next bytes.
TEST(TerminalKeysAcrossReads, ASequenceSplitOverTwoReadsIsOneKey) {
  std::string pending = "\x1b[";
  DecodedKeys first = decode_terminal_keys(pending, true);
  EXPECT_TRUE(first.scan_codes.empty());
  pending.erase(0, first.consumed);
  pending += "B";
  const DecodedKeys second = decode_terminal_keys(pending, true);
  EXPECT_EQ(second.scan_codes, (Codes{0xE0, 0x50, 0xE0, 0xD0}));
  EXPECT_EQ(second.consumed, 3u);
}

}  // namespace
}  // namespace ruo::frontend
