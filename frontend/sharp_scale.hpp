// The window's scaling of the scanout done on the CPU, for renderers that draw on the CPU anyway
// (a software renderer, or GL on a software rasteriser, where linear filtering of a texture costs
// far more than these few table look-ups). The same picture as the GPU's two steps: sharp scaling
// is the whole-number prescale (nearest) and then linear filtering to the picture's size, a pixel
// being the blend of the two prescaled pixels around its centre by an 8-bit weight; nearest is
// the scanout pixel under each pixel's centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frontend/letterbox.hpp"

namespace ruo::frontend {

// For one direction of the picture: each pixel's two source pixels and the second one's weight in
// 256ths (0: the first alone).
struct ScaleTap {
  int first = 0, second = 0;
  std::uint32_t weight = 0;
};

constexpr long floor_divide(long a, long b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// `size` pixels from `source` pixels. Sharp: linear filtering from the prescaled `whole` x source
// pixels, pixel centres on pixel centres, clamped at the edges. Nearest: the source pixel under the
// centre.
inline std::vector<ScaleTap> scale_taps(int size, int source, int whole, bool sharp) {
  std::vector<ScaleTap> taps(static_cast<std::size_t>(size > 0 ? size : 0));
  const long prescaled = static_cast<long>(source) * whole;
  for (int i = 0; i < size; ++i) {
    ScaleTap& t = taps[static_cast<std::size_t>(i)];
    if (!sharp) {
      t.first = t.second = static_cast<int>((2L * i + 1) * source / (2L * size));
      continue;
    }
    // The centre in prescaled pixels, minus half a pixel, in 256ths to the nearest:
    // (i + 0.5) * prescaled / size - 0.5.
    const long twice = (2L * i + 1) * prescaled * 256 - 256L * size;  // 2 * size * that
    const long at = floor_divide(twice + size, 2L * size);
    long low = floor_divide(at, 256);
    std::uint32_t weight = static_cast<std::uint32_t>(at - low * 256);
    long high = low + 1;
    if (low < 0) low = 0;
    if (high > prescaled - 1) high = prescaled - 1;
    t.first = static_cast<int>(low / whole);
    t.second = static_cast<int>(high / whole);
    if (t.first == t.second) weight = 0;
    t.weight = weight;
  }
  return taps;
}

// Scales the RGB24 picture (`source_width` x `source_height`, rows packed) into `width` x `height`
// XRGB8888 pixels at `out` (rows `pitch` bytes apart).
class CpuScaler {
 public:
  void set_size(int width, int height, int source_width, int source_height, bool sharp) {
    const WholeScale whole = sharp_prescale(width, height, source_width, source_height);
    width_ = width;
    height_ = height;
    source_width_ = source_width;
    source_height_ = source_height;
    sharp_ = sharp;
    columns_ = scale_taps(width, source_width, whole.x, sharp);
    rows_ = scale_taps(height, source_height, whole.y, sharp);
    across_.assign(static_cast<std::size_t>(width) * source_height, 0);
  }
  bool sized(int width, int height, bool sharp) const {
    return width == width_ && height == height_ && sharp == sharp_;
  }

  void scale(const std::uint8_t* rgb, std::uint32_t* out, std::size_t pitch) {
    // First across: every scanout line at the picture's width.
    line_.resize(static_cast<std::size_t>(source_width_));
    for (int y = 0; y < source_height_; ++y) {
      const std::uint8_t* in = rgb + static_cast<std::size_t>(y) * source_width_ * 3;
      for (int x = 0; x < source_width_; ++x, in += 3)
        line_[static_cast<std::size_t>(x)] = 0xFF000000U | in[0] << 16 | in[1] << 8 | in[2];
      std::uint32_t* row = &across_[static_cast<std::size_t>(y) * width_];
      for (int x = 0; x < width_; ++x) {
        const ScaleTap& t = columns_[static_cast<std::size_t>(x)];
        const std::uint32_t a = line_[static_cast<std::size_t>(t.first)];
        row[x] = t.weight == 0 ? a : blend(a, line_[static_cast<std::size_t>(t.second)], t.weight);
      }
    }
    // Then down: each row one line as it is, or two lines blended.
    for (int y = 0; y < height_; ++y) {
      const ScaleTap& t = rows_[static_cast<std::size_t>(y)];
      auto* row =
          reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(out) + y * pitch);
      const std::uint32_t* a = &across_[static_cast<std::size_t>(t.first) * width_];
      const std::uint32_t* b = &across_[static_cast<std::size_t>(t.second) * width_];
      if (t.weight == 0) {
        std::memcpy(row, a, static_cast<std::size_t>(width_) * sizeof(std::uint32_t));
        continue;
      }
      for (int x = 0; x < width_; ++x)
        row[x] = blend(a[x], b[x], t.weight);
    }
  }

 private:
  // Each channel (a * (256 - weight) + b * weight + 128) / 256; red and blue side by side in one
  // multiplication (neither carries into the other: 255 * 256 + 128 < 65536).
  static std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
    const std::uint32_t keep = 256 - weight;
    const std::uint32_t red_blue =
        ((a & 0xFF00FFU) * keep + (b & 0xFF00FFU) * weight + 0x800080U) >> 8 & 0xFF00FFU;
    const std::uint32_t green =
        ((a & 0xFF00U) * keep + (b & 0xFF00U) * weight + 0x8000U) >> 8 & 0xFF00U;
    return 0xFF000000U | red_blue | green;
  }

  int width_ = 0, height_ = 0, source_width_ = 0, source_height_ = 0;
  bool sharp_ = true;
  std::vector<ScaleTap> columns_, rows_;
  std::vector<std::uint32_t> line_, across_;
};

}  // namespace ruo::frontend
