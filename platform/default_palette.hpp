// The VGA's default 256-colour palette, the one the video BIOS loads when it sets mode 13h:
//
//   0-15     the 16 standard colours of the colour text modes (black, blue, green, cyan, red,
//            magenta, brown, light grey, then their bright forms)
//   16-31    16 greys from black to white
//   32-247   nine rings of 24 hues (blue, magenta, red, yellow, green, cyan and back), at three
//            saturations for each of three intensities
//   248-255  black
//
// Components are the DAC's 6-bit values, red, green, blue for each entry in turn.
#pragma once

#include <array>
#include <cstdint>

namespace ruo::platform {

using Palette = std::array<std::uint8_t, 768>;

namespace default_palette_detail {

struct Rgb {
  std::uint8_t r, g, b;
};

// The standard 16: one third (21) and two thirds (42) of full intensity, and brown, whose green
// is held at one third.
inline constexpr std::array<Rgb, 16> kStandardColours{{
    {0, 0, 0},
    {0, 0, 42},
    {0, 42, 0},
    {0, 42, 42},
    {42, 0, 0},
    {42, 0, 42},
    {42, 21, 0},
    {42, 42, 42},
    {21, 21, 21},
    {21, 21, 63},
    {21, 63, 21},
    {21, 63, 63},
    {63, 21, 21},
    {63, 21, 63},
    {63, 63, 21},
    {63, 63, 63},
}};

inline constexpr std::array<std::uint8_t, 16> kGreys{0,  5,  8,  11, 14, 17, 20, 24,
                                                     28, 32, 36, 40, 45, 50, 56, 63};

// The five component levels of each hue ring: from the ring's lowest component to its highest.
// Rows: intensity high, medium, low; within each, saturation high, medium, low.
inline constexpr std::array<std::array<std::uint8_t, 5>, 9> kRingLevels{{
    {0, 16, 31, 47, 63},
    {31, 39, 47, 55, 63},
    {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},
    {14, 17, 21, 24, 28},
    {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},
    {8, 10, 12, 14, 16},
    {11, 12, 13, 15, 16},
}};

// Step i (0-23) of a ring with levels v: from blue, red rises; then blue falls; green rises; red
// falls; blue rises; green falls, back to blue. Each of the six legs takes four steps.
constexpr Rgb ring_colour(const std::array<std::uint8_t, 5>& v, int i) {
  const int leg = i / 4;
  const int step = i % 4;
  const std::uint8_t up = v[step];
  const std::uint8_t down = v[4 - step];
  const std::uint8_t lo = v[0];
  const std::uint8_t hi = v[4];
  switch (leg) {
    case 0:
      return {up, lo, hi};
    case 1:
      return {hi, lo, down};
    case 2:
      return {hi, up, lo};
    case 3:
      return {down, hi, lo};
    case 4:
      return {lo, hi, up};
    default:
      return {lo, down, hi};
  }
}

constexpr Palette make_default_palette() {
  Palette p{};
  const auto put = [&p](int entry, Rgb c) {
    p[entry * 3] = c.r;
    p[entry * 3 + 1] = c.g;
    p[entry * 3 + 2] = c.b;
  };
  for (int i = 0; i < 16; ++i)
    put(i, kStandardColours[i]);
  for (int i = 0; i < 16; ++i)
    put(16 + i, {kGreys[i], kGreys[i], kGreys[i]});
  for (int ring = 0; ring < 9; ++ring) {
    for (int i = 0; i < 24; ++i)
      put(32 + ring * 24 + i, ring_colour(kRingLevels[ring], i));
  }
  return p;  // 248-255 stay black
}

}  // namespace default_palette_detail

inline constexpr Palette kDefaultPalette = default_palette_detail::make_default_palette();

static_assert(32 + 9 * 24 == 248, "the nine rings end where the black entries start");

}  // namespace ruo::platform
