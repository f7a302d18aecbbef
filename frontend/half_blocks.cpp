#include "frontend/half_blocks.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "frontend/letterbox.hpp"

namespace ruo::frontend {

namespace {

using platform::Scanout;

constexpr std::string_view kUpperHalfBlock = "\u2580";

// The scanout pixels [begin, end) that target pixel i of n covers along an axis of `size`
// pixels; at least one, so a picture larger than the scanout repeats pixels.
struct Span {
  int begin, end;
};
Span covered(int i, int n, int size) {
  const int begin = static_cast<int>(static_cast<long>(i) * size / n);
  const int end = static_cast<int>(static_cast<long>(i + 1) * size / n);
  return {begin, std::max(end, begin + 1)};
}

Rgb mean_colour(const Scanout& scanout, Span x, Span y) {
  unsigned long sum[3] = {0, 0, 0};
  for (int row = y.begin; row < y.end; ++row) {
    const std::uint8_t* p =
        &scanout.rgb[(static_cast<std::size_t>(row) * Scanout::kWidth + x.begin) * 3];
    for (int column = x.begin; column < x.end; ++column, p += 3) {
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
    }
  }
  const unsigned long count = static_cast<unsigned long>(x.end - x.begin) * (y.end - y.begin);
  const auto mean = [&](unsigned long s) {
    return static_cast<std::uint8_t>((s + count / 2) / count);
  };
  return {mean(sum[0]), mean(sum[1]), mean(sum[2])};
}

// Writes the escape sequences, keeping track of the cursor and the colours set, so that a run of
// changed cells in one colour costs one character each.
class Painter {
 public:
  Painter(const HalfBlockLayout& layout, ColourDepth colours)
      : layout_(layout), colours_(colours) {}

  void clear_to_black() {
    out_ += "\x1b[0m";
    set_background({});
    out_ += "\x1b[2J";
    cursor_known_ = false;
  }

  void cell(int x, int y, const HalfBlockCell& c) {
    const int column = layout_.left + x;
    const int row = layout_.top + y;
    if (!cursor_known_ || column != cursor_column_ || row != cursor_row_) {
      char move[32];
      if (cursor_known_ && row == cursor_row_ && column > cursor_column_) {
        // Over unchanged cells of the same row: forward, the shorter move.
        std::snprintf(move, sizeof move, "\x1b[%dC", column - cursor_column_);
      } else {
        std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, column + 1);
      }
      out_ += move;
    }
    if (c.upper == c.lower) {
      set_background(c.lower);
      out_ += ' ';
    } else {
      set_foreground(c.upper);
      set_background(c.lower);
      out_ += kUpperHalfBlock;
    }
    // With automatic wrap off the cursor stays in the last column.
    cursor_known_ = column + 1 < layout_.columns;
    cursor_column_ = column + 1;
    cursor_row_ = row;
  }

  std::string take() { return std::move(out_); }

 private:
  void set_foreground(Rgb c) {
    if (foreground_ == c) return;
    out_ += colour_sequence(c, colours_, false);
    foreground_ = c;
  }
  void set_background(Rgb c) {
    if (background_ == c) return;
    out_ += colour_sequence(c, colours_, true);
    background_ = c;
  }

  const HalfBlockLayout& layout_;
  ColourDepth colours_;
  std::string out_;
  bool cursor_known_ = false;
  int cursor_column_ = 0, cursor_row_ = 0;
  // Unknown at the start: whatever the terminal had set is not assumed.
  std::optional<Rgb> foreground_, background_;
};

}  // namespace

HalfBlockLayout fit_half_blocks(int columns, int rows) {
  HalfBlockLayout layout;
  layout.columns = std::max(columns, 0);
  layout.rows = std::max(rows, 0);
  // The picture is 4:3 in half-block pixels: width : 2 * height = 4 : 3.
  layout.height = std::min(layout.rows, layout.columns * kAspectHeight / (2 * kAspectWidth));
  layout.width = std::min(layout.columns,
                          (2 * layout.height * kAspectWidth + kAspectHeight / 2) / kAspectHeight);
  if (layout.width == 0 || layout.height == 0) layout.width = layout.height = 0;
  layout.left = (layout.columns - layout.width) / 2;
  layout.top = (layout.rows - layout.height) / 2;
  return layout;
}

std::vector<HalfBlockCell> render_half_blocks(const Scanout& scanout, const HalfBlockLayout& layout,
                                              const TerminalLook& look) {
  std::vector<HalfBlockCell> cells;
  cells.reserve(static_cast<std::size_t>(layout.width) * layout.height);
  const int pixel_rows = 2 * layout.height;
  // A picture has few colours of its own: each is looked up in the palette once.
  std::unordered_map<std::uint32_t, PaletteMix> mixes;
  const auto colour = [&](Span columns, Span rows, int x, int y) {
    const Rgb c = mean_colour(scanout, columns, rows);
    if (look.colours == ColourDepth::direct) return c;
    const std::uint32_t key = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    const auto [at, added] = mixes.try_emplace(key);
    if (added) at->second = palette_mix(c, look.colours, look.xterm_basic_colours);
    return palette_colour(at->second.at(x, y));
  };
  for (int y = 0; y < layout.height; ++y) {
    const Span upper = covered(2 * y, pixel_rows, Scanout::kHeight);
    const Span lower = covered(2 * y + 1, pixel_rows, Scanout::kHeight);
    const Span whole = covered(y, layout.height, Scanout::kHeight);
    for (int x = 0; x < layout.width; ++x) {
      const Span columns = covered(x, layout.width, Scanout::kWidth);
      if (look.half_blocks) {
        cells.push_back({colour(columns, upper, x, 2 * y), colour(columns, lower, x, 2 * y + 1)});
      } else {
        const Rgb c = colour(columns, whole, x, y);
        cells.push_back({c, c});
      }
    }
  }
  return cells;
}

std::string draw_half_blocks(const std::vector<HalfBlockCell>& before,
                             const std::vector<HalfBlockCell>& after, const HalfBlockLayout& layout,
                             ColourDepth colours) {
  Painter painter(layout, colours);
  const bool everything = before.size() != after.size();
  if (everything) painter.clear_to_black();
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * layout.width + x;
      if (everything || before[i] != after[i]) painter.cell(x, y, after[i]);
    }
  }
  return painter.take();
}

}  // namespace ruo::frontend
