// What the terminal frontend makes of TERM, its terminfo entry, COLORTERM and the locale, and the
// palettes it draws with.
#include "frontend/terminal_look.hpp"

#include <gtest/gtest.h>

#include <string>

#include "frontend/half_blocks.hpp"

namespace ruo::frontend {
namespace {

// A terminal that the frontend can draw on, with `colours` colours and a UTF-8 locale.
TerminalFacts terminal(const char* term, int colours) {
  TerminalFacts f;
  f.term = term;
  f.terminfo_found = true;
  f.can_place_cursor = true;
  f.colours = colours;
  f.utf8 = true;
  return f;
}

struct LookCase {
  const char* name;
  TerminalFacts facts;
  std::optional<TerminalLook> look;
  std::string why_not;
};

TerminalFacts with(TerminalFacts f, void (*change)(TerminalFacts&)) {
  change(f);
  return f;
}

// Every terminal used to get 24-bit colour and UTF-8 half blocks, whatever it was.
class TerminalLookChoice : public testing::TestWithParam<LookCase> {};

TEST_P(TerminalLookChoice, FollowsTheTerminalAndTheLocale) {
  const TerminalCheck check = decide_terminal_look(GetParam().facts);
  EXPECT_EQ(check.look, GetParam().look);
  EXPECT_EQ(check.why_not, GetParam().why_not);
}

INSTANTIATE_TEST_SUITE_P(
    , TerminalLookChoice,
    testing::Values(
        LookCase{"Colorterm",
                 with(terminal("xterm-256color", 256),
                      [](TerminalFacts& f) { f.colorterm = "truecolor"; }),
                 TerminalLook{ColourDepth::direct, true},
                 {}},
        LookCase{"Colorterm24bit",
                 with(terminal("xterm", 8), [](TerminalFacts& f) { f.colorterm = "24bit"; }),
                 TerminalLook{ColourDepth::direct, true},
                 {}},
        LookCase{
            "TerminfoRgb",
            with(terminal("xterm-direct", 8), [](TerminalFacts& f) { f.direct_colour = true; }),
            TerminalLook{ColourDepth::direct, true},
            {}},
        LookCase{"Colors256",
                 terminal("xterm-256color", 256),
                 TerminalLook{ColourDepth::xterm256, true},
                 {}},
        LookCase{"Colors16", terminal("rxvt", 16), TerminalLook{ColourDepth::basic16, true}, {}},
        LookCase{"Colors8Linux", terminal("linux", 8), TerminalLook{ColourDepth::basic8, true}, {}},
        LookCase{"CLocale",
                 with(terminal("xterm-256color", 256), [](TerminalFacts& f) { f.utf8 = false; }),
                 TerminalLook{ColourDepth::xterm256, false},
                 {}},
        LookCase{"Dumb", terminal("dumb", -1), std::nullopt, "TERM=dumb cannot place the cursor"},
        LookCase{"NoTerminfo",
                 with(terminal("nosuch", -1), [](TerminalFacts& f) { f.terminfo_found = false; }),
                 std::nullopt, "no terminfo entry for TERM=nosuch"},
        LookCase{"NoColours", terminal("vt100", -1), std::nullopt, "TERM=vt100 shows no colours"},
        LookCase{"NoCursorAddressing",
                 with(terminal("glass", 8), [](TerminalFacts& f) { f.can_place_cursor = false; }),
                 std::nullopt, "TERM=glass cannot place the cursor"},
        LookCase{"NoTerm", with(terminal("", 8), [](TerminalFacts& f) { f.term.reset(); }),
                 std::nullopt, "TERM is not set"}),
    [](const testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

TEST(TerminalPalette, TheNearestEntryOfEachPalette) {
  // The cube: 16 + 36 r + 6 g + b over the levels 0, 95, 135, 175, 215, 255.
  EXPECT_EQ(palette_index({255, 0, 0}, ColourDepth::xterm256), 196);
  EXPECT_EQ(palette_index({100, 140, 250}, ColourDepth::xterm256), 16 + 36 * 1 + 6 * 2 + 5);
  // Greys 232 to 255 are 8 + 10 i.
  EXPECT_EQ(palette_index({128, 128, 128}, ColourDepth::xterm256), 244);
  EXPECT_EQ(palette_colour(244), (Rgb{128, 128, 128}));
  EXPECT_EQ(palette_index({250, 10, 10}, ColourDepth::basic16), 9);  // bright red
  EXPECT_EQ(palette_index({250, 10, 10}, ColourDepth::basic8), 1);   // red
  EXPECT_EQ(palette_index({20, 20, 20}, ColourDepth::basic8), 0);
  EXPECT_EQ(nearest_colour({1, 2, 3}, ColourDepth::direct), (Rgb{1, 2, 3}));
}

TEST(TerminalPalette, SequencesOfEachDepth) {
  EXPECT_EQ(colour_sequence({1, 2, 3}, ColourDepth::direct, false), "\x1b[38;2;1;2;3m");
  EXPECT_EQ(colour_sequence({255, 0, 0}, ColourDepth::xterm256, true), "\x1b[48;5;196m");
  EXPECT_EQ(colour_sequence({255, 0, 0}, ColourDepth::basic16, false), "\x1b[91m");
  EXPECT_EQ(colour_sequence({255, 0, 0}, ColourDepth::basic16, true), "\x1b[101m");
  EXPECT_EQ(colour_sequence({205, 0, 0}, ColourDepth::basic8, false), "\x1b[31m");
  EXPECT_EQ(colour_sequence({205, 0, 0}, ColourDepth::basic8, true), "\x1b[41m");
}

// A picture whose upper half is red and lower half blue.
platform::Scanout red_over_blue() {
  platform::Scanout s;
  for (int y = 0; y < platform::Scanout::kHeight; ++y) {
    for (int x = 0; x < platform::Scanout::kWidth; ++x) {
      std::uint8_t* p = &s.rgb[(static_cast<std::size_t>(y) * platform::Scanout::kWidth + x) * 3];
      p[y < 200 ? 0 : 2] = 250;
    }
  }
  return s;
}

TEST(TerminalPalette, WithoutHalfBlocksEachCellIsOnePixelDrawnAsASpace) {
  const HalfBlockLayout layout = fit_half_blocks(8, 3);
  const TerminalLook look{ColourDepth::basic8, false};
  const std::vector<HalfBlockCell> cells = render_half_blocks(red_over_blue(), layout, look);
  ASSERT_EQ(cells.size(), static_cast<std::size_t>(layout.width * layout.height));
  for (const HalfBlockCell& c : cells)
    EXPECT_EQ(c.upper, c.lower);
  EXPECT_EQ(cells.front().upper, palette_colour(1));  // red
  EXPECT_EQ(cells.back().upper, palette_colour(4));   // blue
  const std::string out = draw_half_blocks({}, cells, layout, look.colours);
  EXPECT_EQ(out.find("\u2580"), std::string::npos);
  EXPECT_NE(out.find("\x1b[41m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[44m"), std::string::npos);
  EXPECT_EQ(out.find(";2;"), std::string::npos);
}

}  // namespace
}  // namespace ruo::frontend
