// The pictures ruo-pack works with, from a decoded source to the frames the demo plays.
//
// The demo shows a frame of 80 x 60 source pixels, each 4 screen pixels wide and 7 of the 400
// scan lines tall, on a 4:3 screen: rows 0-56 show whole, row 57 shows its first scan line and
// rows 58 and 59 are not seen. The visible area, 80 columns by 57 1/7 rows, is the whole screen.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/animation_player.hpp"
#include "platform/vga.hpp"

namespace ruo::pack {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kWidth = static_cast<int>(display::kFrameWidth);    // 80
inline constexpr int kHeight = static_cast<int>(display::kFrameHeight);  // 60
inline constexpr int kFrames = static_cast<int>(display::kFrameCount);   // 10
inline constexpr int kRowLines = 7;                                      // scan lines a row
inline constexpr int kScreenLines = 400;
inline constexpr int kWholeRows = kScreenLines / kRowLines;  // 57: rows 0-56
inline constexpr int kVisibleRows = kWholeRows + 1;          // 58: row 57 shows one line
inline constexpr int kPixels = kWidth * kHeight;
// The screen's shape: the visible area is fitted to it.
inline constexpr double kScreenAspect = 4.0 / 3.0;

// One frame in 8-bit RGB at the demo's 80 x 60, before its palette is chosen.
struct RgbFrame {
  std::array<std::uint8_t, kPixels * 3> rgb{};
  const std::uint8_t* at(int x, int y) const {
    return &rgb[static_cast<std::size_t>(y * kWidth + x) * 3];
  }
  std::uint8_t* at(int x, int y) { return &rgb[static_cast<std::size_t>(y * kWidth + x) * 3]; }
};

// One frame as the demo reads it: 256 colours of 6-bit DAC components, and palette indices.
struct PackedFrame {
  std::array<std::uint8_t, display::kFramePixels> pixels{};
  std::array<std::uint8_t, 768> palette{};
};

// 8 bits to the nearest 6-bit DAC component (platform::widen goes back as the VGA does; every
// widened value comes back to its own component).
constexpr std::uint8_t to_dac(std::uint8_t v) {
  return static_cast<std::uint8_t>((v * 63 + 127) / 255);
}

// A failure of ruo-pack, its text "FILE: cause".
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr bool widened_values_come_back() {
  for (int v = 0; v < 64; ++v)
    if (to_dac(platform::widen(static_cast<std::uint8_t>(v))) != v) return false;
  return true;
}
static_assert(widened_values_come_back());

}  // namespace ruo::pack
