// Nearest-neighbour scaling of the scanout to the recording's size: every output pixel is one
// scanout pixel, so colours stay exactly the VGA's, and at whole-number ratios (1600 x 1200 is
// 5 x 3) every scanout pixel becomes a block of the same size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/vga.hpp"
#include "record/settings.hpp"

namespace ruo::record {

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

}  // namespace ruo::record
