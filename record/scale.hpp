// The scanout in the recording's picture: where it goes (the monitor's 4:3, with black bars
// beside or above and below it in a picture of another shape), and its scaling there. Nearest
// neighbour: every output pixel is one scanout pixel, so colours stay exactly the VGA's, and at
// whole-number ratios (1600 x 1200 is 5 x 3) every scanout pixel becomes a block of the same
// size. Sharp, as the window scales: whole-number scales first, then smooth to the size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/vga.hpp"
#include "record/settings.hpp"

namespace ruo::record {

// The 4:3 area of a picture of `frame`'s size that shows the scanout, centred; the rest is bars.
// `even`: the area's size and place are even numbers, so that 4:2:0 video's colour samples
// never straddle a bar's edge.
struct Placement {
  PictureSize frame;
  int x = 0;
  int y = 0;
  PictureSize area;

  static Placement of(PictureSize frame, bool even) {
    const auto fit = [even](long long value, long long limit) {
      int v = static_cast<int>(value);
      if (even) v &= ~1;
      return std::clamp(v, even ? 2 : 1, static_cast<int>(limit));
    };
    Placement p{frame, 0, 0, frame};
    const long long w = frame.width, h = frame.height;
    if (w * 3 > h * 4) {
      p.area.width = fit((h * 4 * 2 + 3) / 6, w);  // h * 4 / 3, rounded
    } else if (w * 3 < h * 4) {
      p.area.height = fit((w * 3 * 2 + 4) / 8, h);  // w * 3 / 4, rounded
    }
    p.x = (frame.width - p.area.width) / 2;
    p.y = (frame.height - p.area.height) / 2;
    if (even) {
      p.x &= ~1;
      p.y &= ~1;
    }
    return p;
  }

  bool has_bars() const { return area != frame; }
  // Whole-number scales of each side: only at multiples of 1600 x 1200 for a 4:3 area.
  bool whole() const {
    return area.width % platform::Scanout::kWidth == 0 &&
           area.height % platform::Scanout::kHeight == 0;
  }

  // Fills the bars of a plane of `Bytes`-byte pixels at `stride` with `value`.
  template <int Bytes = 1>
  void fill_bars(std::uint8_t* out, std::ptrdiff_t stride, const std::uint8_t* value) const {
    for (int row = 0; row < frame.height; ++row, out += stride) {
      const bool inside = row >= y && row < y + area.height;
      for (int col = 0; col < frame.width; ++col) {
        if (inside && col == x) col += area.width;
        if (col >= frame.width) break;
        std::copy(value, value + Bytes, out + col * Bytes);
      }
    }
  }
};

class NearestScale {
 public:
  explicit NearestScale(PictureSize size) : size_(size) {
    columns_.resize(static_cast<std::size_t>(size.width));
    rows_.resize(static_cast<std::size_t>(size.height));
    for (int x = 0; x < size.width; ++x)
      columns_[x] = x * platform::Scanout::kWidth / size.width;
    for (int y = 0; y < size.height; ++y)
      rows_[y] = y * platform::Scanout::kHeight / size.height;
  }

  PictureSize size() const { return size_; }
  // The scanout column and row that output column x and row y show.
  int column(int x) const { return columns_[static_cast<std::size_t>(x)]; }
  int row(int y) const { return rows_[static_cast<std::size_t>(y)]; }

  // Scales a 320 x 400 picture of `Bytes`-byte pixels into `out`, rows `stride` bytes apart.
  template <int Bytes>
  void scale(std::span<const std::uint8_t> in, std::uint8_t* out, std::ptrdiff_t stride) const {
    constexpr std::size_t kInRow = platform::Scanout::kWidth * Bytes;
    const std::uint8_t* previous = nullptr;
    for (int y = 0; y < size_.height; ++y, out += stride) {
      const std::uint8_t* row = in.data() + rows_[y] * kInRow;
      if (row == previous) {
        std::copy(out - stride, out - stride + size_.width * Bytes, out);
        continue;
      }
      previous = row;
      std::uint8_t* o = out;
      for (const int x : columns_) {
        for (int b = 0; b < Bytes; ++b)
          *o++ = row[x * Bytes + b];
      }
    }
  }

 private:
  PictureSize size_;
  std::vector<int> columns_;
  std::vector<int> rows_;
};

// The colour plane of 4:2:0 video at the recording's size: each sample the mean of the four
// scanout samples that its 2 x 2 output pixels show, `in` one value per scanout pixel.
inline void scale_half(const NearestScale& scale, std::span<const std::uint8_t> in,
                       std::uint8_t* out, std::ptrdiff_t stride) {
  const PictureSize size = scale.size();
  for (int y = 0; y + 1 < size.height; y += 2, out += stride) {
    const std::uint8_t* top = in.data() + scale.row(y) * platform::Scanout::kWidth;
    const std::uint8_t* bottom = in.data() + scale.row(y + 1) * platform::Scanout::kWidth;
    for (int x = 0; x + 1 < size.width; x += 2) {
      const int left = scale.column(x);
      const int right = scale.column(x + 1);
      out[x / 2] = static_cast<std::uint8_t>(
          (top[left] + top[right] + bottom[left] + bottom[right] + 2) / 4);
    }
  }
}

// Sharp scaling of one plane (a value per scanout pixel) to `size`, as the window does: the
// scanout scaled up by the largest whole numbers that fit (nearest neighbour, at least 1), then
// that picture to `size` with bilinear weights. Weights are in 256ths, so a result is exact
// integer arithmetic, the same on every machine.
class SharpScale {
 public:
  explicit SharpScale(PictureSize size)
      : size_(size),
        columns_(taps(platform::Scanout::kWidth, size.width)),
        rows_(taps(platform::Scanout::kHeight, size.height)),
        above_(static_cast<std::size_t>(size.width)),
        below_(static_cast<std::size_t>(size.width)) {}

  PictureSize size() const { return size_; }

  void scale(std::span<const std::uint8_t> in, std::uint8_t* out, std::ptrdiff_t stride) {
    for (int y = 0; y < size_.height; ++y, out += stride) {
      const Tap& r = rows_[static_cast<std::size_t>(y)];
      across(in.data() + r.a * platform::Scanout::kWidth, above_);
      across(in.data() + r.b * platform::Scanout::kWidth, below_);
      for (int x = 0; x < size_.width; ++x) {
        const int v = above_[static_cast<std::size_t>(x)] * (256 - r.weight) +
                      below_[static_cast<std::size_t>(x)] * r.weight;
        out[x] = static_cast<std::uint8_t>((v + 32768) >> 16);
      }
    }
  }

 private:
  struct Tap {
    int a = 0;
    int b = 0;
    int weight = 0;  // of b, in 256ths
  };

  static std::vector<Tap> taps(int in, int out) {
    const int whole = std::max(1, out / in);
    const long long middle = static_cast<long long>(in) * whole;  // the whole-number scale's size
    std::vector<Tap> result(static_cast<std::size_t>(out));
    for (int i = 0; i < out; ++i) {
      // The centre of output pixel i in the whole-number picture, in 256ths of its pixels.
      const long long u256 =
          std::clamp(((2LL * i + 1) * middle * 256) / (2LL * out) - 128, 0LL, (middle - 1) * 256);
      const long long first = u256 / 256;
      const long long second = std::min(first + 1, middle - 1);
      result[static_cast<std::size_t>(i)] = {static_cast<int>(first / whole),
                                             static_cast<int>(second / whole),
                                             static_cast<int>(u256 % 256)};
    }
    return result;
  }

  // One scanout row across, each value times 256.
  void across(const std::uint8_t* row, std::vector<int>& out) const {
    for (std::size_t x = 0; x < out.size(); ++x) {
      const Tap& c = columns_[x];
      out[x] = row[c.a] * (256 - c.weight) + row[c.b] * c.weight;
    }
  }

  PictureSize size_;
  std::vector<Tap> columns_;
  std::vector<Tap> rows_;
  std::vector<int> above_;
  std::vector<int> below_;
};

}  // namespace ruo::record
