// The scanout drawn with half blocks: every character cell shows two pixels, one above the
// other, as the upper half block U+2580 in the upper pixel's colour (foreground) over the lower
// pixel's colour (background). A cell is about twice as tall as wide, so its two halves are about
// square and the 4:3 picture keeps its shape. Colours are 24-bit or the nearest of the terminal's
// palette; where the terminal cannot show the half block, each cell is one pixel of both halves'
// height, a space in its colour, in the same layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/terminal_look.hpp"
#include "platform/vga.hpp"

namespace ruo::frontend {

struct HalfBlockCell {
  Rgb upper, lower;
  friend bool operator==(const HalfBlockCell&, const HalfBlockCell&) = default;
};

// Where the picture lies in a terminal of `columns` x `rows` cells: the largest 4:3 picture of
// half-block pixels that fits, centred. Cells counted from 0.
struct HalfBlockLayout {
  int columns = 0, rows = 0;  // the terminal
  int left = 0, top = 0;      // the picture's first cell
  int width = 0, height = 0;  // the picture in cells; it is width x (2 * height) pixels
  friend bool operator==(const HalfBlockLayout&, const HalfBlockLayout&) = default;
};

HalfBlockLayout fit_half_blocks(int columns, int rows);

// The picture's cells, row by row. Each half-block pixel is the mean colour of the scanout pixels
// it covers, then the nearest colour the look's palette has; without half blocks a cell's two
// halves are one pixel, the mean of both.
std::vector<HalfBlockCell> render_half_blocks(const platform::Scanout& scanout,
                                              const HalfBlockLayout& layout,
                                              const TerminalLook& look = {});

// The terminal output that turns `before` into `after` (both rendered for `layout`): only the
// cells that differ are written. An empty `before` means the screen is unknown: it is cleared
// to black and every cell is written.
std::string draw_half_blocks(const std::vector<HalfBlockCell>& before,
                             const std::vector<HalfBlockCell>& after, const HalfBlockLayout& layout,
                             ColourDepth colours = ColourDepth::direct);

}  // namespace ruo::frontend
