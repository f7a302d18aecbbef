#include "frontend/half_blocks.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ruo::frontend {
namespace {

using platform::Scanout;

void paint(Scanout& s, int x0, int y0, int x1, int y1, Rgb c) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = &s.rgb[(static_cast<std::size_t>(y) * Scanout::kWidth + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

struct LayoutCase {
  int columns, rows;
  HalfBlockLayout expected;
};
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.columns << "x" << c.rows;
}

class HalfBlockFit : public testing::TestWithParam<LayoutCase> {};

// The picture is 4:3 in half-block pixels (width : 2 x height), as large as fits, centred.
TEST_P(HalfBlockFit, LargestCentredFourToThree) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(fit_half_blocks(c.columns, c.rows), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    , HalfBlockFit,
    testing::Values(
        // 80 x 24: 24 rows give 48 pixel rows, 64 columns at 4:3; 8 columns spare each side.
        LayoutCase{80, 24, {80, 24, 8, 0, 64, 24}},
        // Narrow and tall: the width decides, 40 columns give 15 rows (30 pixel rows).
        LayoutCase{40, 50, {40, 50, 0, 17, 40, 15}},
        // Exactly 4:3: 160 columns, 60 rows.
        LayoutCase{160, 60, {160, 60, 0, 0, 160, 60}}, LayoutCase{0, 0, {0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
      return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
    });

TEST(HalfBlockRendering, EachHalfIsTheMeanOfTheScanoutPixelsItCovers) {
  auto s = std::make_unique<Scanout>();
  // Left half red, right half blue; in the upper half of the screen the top quarter is green.
  paint(*s, 0, 0, 160, 400, {255, 0, 0});
  paint(*s, 160, 0, 320, 400, {0, 0, 255});
  paint(*s, 0, 0, 320, 100, {0, 255, 0});
  // 8 x 3 cells: 8 x 6 pixels, each 40 scanout pixels wide and 66 or 67 scan lines tall.
  const HalfBlockLayout layout{8, 3, 0, 0, 8, 3};
  const std::vector<HalfBlockCell> cells = render_half_blocks(*s, layout);
  ASSERT_EQ(cells.size(), 24u);
  EXPECT_EQ(cells[0].upper, (Rgb{0, 255, 0}));  // rows 0-65: green
  // Rows 66-132: 34 green, 33 red of 67 lines.
  EXPECT_EQ(cells[0].lower, (Rgb{static_cast<std::uint8_t>((33 * 255 + 33) / 67),
                                 static_cast<std::uint8_t>((34 * 255 + 33) / 67), 0}));
  EXPECT_EQ(cells[8 * 2 + 3], (HalfBlockCell{{255, 0, 0}, {255, 0, 0}}));  // bottom row, left
  EXPECT_EQ(cells[8 * 2 + 4], (HalfBlockCell{{0, 0, 255}, {0, 0, 255}}));  // bottom row, right
}

TEST(HalfBlockDrawing, FirstDrawingClearsToBlackAndWritesEveryCell) {
  const HalfBlockLayout layout = fit_half_blocks(12, 4);  // 11 x 4 cells from column 0
  ASSERT_EQ(layout, (HalfBlockLayout{12, 4, 0, 0, 11, 4}));
  std::vector<HalfBlockCell> cells(44, HalfBlockCell{{1, 2, 3}, {4, 5, 6}});
  const std::string out = draw_half_blocks({}, cells, layout);
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[48;2;0;0;0m\x1b[2J", 0), 0u);
  EXPECT_EQ(count(out, "\u2580"), 44u);
  // One colour throughout: set once; the cursor is placed once per row.
  EXPECT_EQ(count(out, "\x1b[38;2;1;2;3m"), 1u);
  EXPECT_EQ(count(out, "\x1b[48;2;4;5;6m"), 1u);
  EXPECT_EQ(count(out, "H"), 4u);
  EXPECT_NE(out.find("\x1b[1;1H"), std::string::npos);
  EXPECT_NE(out.find("\x1b[4;1H"), std::string::npos);
}

TEST(HalfBlockDrawing, OnlyChangedCellsAreWritten) {
  const HalfBlockLayout layout{80, 24, 8, 0, 64, 24};
  const std::vector<HalfBlockCell> before(64 * 24);
  EXPECT_EQ(draw_half_blocks(before, before, layout), "");

  std::vector<HalfBlockCell> after = before;
  after[64 * 5 + 10] = {{9, 9, 9}, {0, 0, 0}};
  after[64 * 5 + 11] = {{7, 7, 7}, {7, 7, 7}};  // one colour: a space on that background
  EXPECT_EQ(draw_half_blocks(before, after, layout),
            "\x1b[6;19H\x1b[38;2;9;9;9m\x1b[48;2;0;0;0m\u2580\x1b[48;2;7;7;7m ");

  // Over unchanged cells of a row the cursor moves forward (it used to be placed anew), and a
  // colour is sent only when it changes along the row.
  after[64 * 5 + 15] = {{7, 7, 7}, {7, 7, 7}};
  after[64 * 5 + 16] = {{9, 9, 9}, {7, 7, 7}};
  EXPECT_EQ(draw_half_blocks(before, after, layout),
            "\x1b[6;19H\x1b[38;2;9;9;9m\x1b[48;2;0;0;0m\u2580\x1b[48;2;7;7;7m \x1b[3C \u2580");
}

}  // namespace
}  // namespace ruo::frontend
