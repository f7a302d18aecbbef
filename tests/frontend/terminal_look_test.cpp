// What the terminal frontend makes of TERM, its terminfo entry, COLORTERM and the locale, and the
// palettes it draws with.
#include "frontend/terminal_look.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
  const Result<TerminalLook> check = decide_terminal_look(GetParam().facts);
  EXPECT_EQ(check ? std::optional(*check) : std::nullopt, GetParam().look);
  EXPECT_EQ(check ? std::string() : check.cause(), GetParam().why_not);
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
                 TerminalLook{ColourDepth::xterm256, true, true},
                 {}},
        LookCase{"Colors256NotXterm",
                 terminal("screen-256color", 256),
                 TerminalLook{ColourDepth::xterm256, true, false},
                 {}},
        LookCase{"Colors16", terminal("rxvt", 16), TerminalLook{ColourDepth::basic16, true}, {}},
        LookCase{"Colors8Linux", terminal("linux", 8), TerminalLook{ColourDepth::basic8, true}, {}},
        LookCase{"CLocale",
                 with(terminal("xterm-256color", 256), [](TerminalFacts& f) { f.utf8 = false; }),
                 TerminalLook{ColourDepth::xterm256, false, true},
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

// Nearest entries by OKLab distance, worked out apart from the program (a short Python script
// of OKLab's published matrices over xterm's 256 default colours). The RGB distance gives
// other answers for several: black for the night sky on 8 and 16 colours (blue here), yellow
// for the orange on 8 (red here), 237 for the night sky on 256.
struct NearestCase {
  Rgb colour;
  int cube_and_greys, with_basic, basic16, basic8;
};

TEST(TerminalPalette, NearestEntriesByPerceptualDistance) {
  const NearestCase cases[] = {
      {{100, 140, 250}, 69, 69, 12, 6},  {{128, 128, 128}, 244, 244, 8, 6},
      {{205, 0, 0}, 160, 1, 1, 1},       {{200, 120, 40}, 172, 172, 8, 1},
      {{240, 230, 140}, 222, 222, 7, 7}, {{44, 48, 69}, 236, 236, 4, 4},
      {{28, 32, 36}, 234, 234, 0, 0},    {{10, 60, 20}, 236, 236, 8, 0},
  };
  for (const NearestCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int{c.colour.r} << "," << int{c.colour.g} << "," << int{c.colour.b});
    EXPECT_EQ(palette_index(c.colour, ColourDepth::xterm256), c.cube_and_greys);
    EXPECT_EQ(palette_index(c.colour, ColourDepth::xterm256, true), c.with_basic);
    EXPECT_EQ(palette_index(c.colour, ColourDepth::basic16), c.basic16);
    EXPECT_EQ(palette_index(c.colour, ColourDepth::basic8), c.basic8);
  }
  // An entry of both the cube and the basic 16 is sent as the cube's, which no theme changes.
  EXPECT_EQ(palette_index({255, 0, 0}, ColourDepth::xterm256, true), 196);
}

// The mean OKLab chroma of the 4 x 4 pattern that shows `c`, and its mean colour's distance.
struct MixSeen {
  double chroma, distance;
};
MixSeen seen(Rgb c, ColourDepth depth) {
  const PaletteMix mix = palette_mix(c, depth, true);
  Oklab sum;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const Oklab p = to_oklab(palette_colour(mix.at(x, y)));
      sum.l += p.l / 16;
      sum.a += p.a / 16;
      sum.b += p.b / 16;
    }
  }
  return {std::hypot(sum.a, sum.b), oklab_distance(sum, to_oklab(c))};
}

TEST(TerminalPalette, DarkColoursKeepTheirHueAsAPatternOfTwoEntries) {
  // The night sky and its purple: their nearest 256-colour entries are greys, the patterns
  // keep at least 80 % of their chroma and come nearer than the entry alone.
  for (const Rgb c : {Rgb{44, 48, 69}, Rgb{65, 56, 89}}) {
    SCOPED_TRACE(testing::Message() << int{c.r} << "," << int{c.g} << "," << int{c.b});
    const Oklab lab = to_oklab(c);
    const MixSeen mix = seen(c, ColourDepth::xterm256);
    EXPECT_GE(mix.chroma, 0.8 * std::hypot(lab.a, lab.b));
    EXPECT_LT(
        mix.distance,
        oklab_distance(lab, to_oklab(palette_colour(palette_index(c, ColourDepth::xterm256)))));
  }
  // The palette's own colours are shown as they are.
  for (const int entry : {0, 17, 160, 196, 236, 244}) {
    const PaletteMix mix = palette_mix(palette_colour(entry), ColourDepth::xterm256, true);
    EXPECT_EQ(mix.weight, 0) << entry;
    EXPECT_EQ(palette_colour(mix.first), palette_colour(entry)) << entry;
  }
  // On 8 colours the night sky is no longer black: blue shows through.
  const PaletteMix sky = palette_mix({44, 48, 69}, ColourDepth::basic8);
  EXPECT_GT(sky.weight, 0);
  EXPECT_TRUE(sky.first == 4 || sky.second == 4);
}

TEST(TerminalPalette, SequencesOfEachDepth) {
  EXPECT_EQ(colour_sequence({1, 2, 3}, ColourDepth::direct, false), "\x1b[38;2;1;2;3m");
  EXPECT_EQ(colour_sequence({255, 0, 0}, ColourDepth::xterm256, true), "\x1b[48;5;196m");
  EXPECT_EQ(colour_sequence({255, 0, 0}, ColourDepth::basic16, false), "\x1b[91m");
  EXPECT_EQ(colour_sequence({255, 0, 0}, ColourDepth::basic16, true), "\x1b[101m");
  EXPECT_EQ(colour_sequence({205, 0, 0}, ColourDepth::basic8, false), "\x1b[31m");
  EXPECT_EQ(colour_sequence({205, 0, 0}, ColourDepth::basic8, true), "\x1b[41m");
}

// A picture whose upper half is red and lower half blue, both as the 8-colour palette has them.
platform::Scanout red_over_blue() {
  platform::Scanout s;
  for (int y = 0; y < platform::Scanout::kHeight; ++y) {
    for (int x = 0; x < platform::Scanout::kWidth; ++x) {
      std::uint8_t* p = &s.rgb[(static_cast<std::size_t>(y) * platform::Scanout::kWidth + x) * 3];
      if (y < 200) {
        p[0] = 205;
      } else {
        p[2] = 238;
      }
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
