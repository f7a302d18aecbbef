// Each frame's 256 colours: the light values mapped to the DAC's 6-bit components, the palette
// that suits the frame best by median cut, and every pixel given its nearest palette entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "tools/animation/frame.hpp"
#include "tools/animation/scene.hpp"

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace ruo::tools::animation {

// --- 256 colours per frame -----------------------------------------------------------------------

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;  // 6-bit components
  // Packs the components into 18 bits, so {1, 2, 3} gives 4096 + 128 + 3 = 4227. Each must stay
  // within 63, or the fields overlap and distinct colours could share a key.
  std::uint32_t key() const { return std::uint32_t{r} << 12 | std::uint32_t{g} << 6 | b; }
};

// Median cut over the frame's distinct colours weighted by their pixel counts: split the box with
// the most pixels (of those with more than one colour) along its widest component at the
// weighted median, until there are 256 boxes; each box's colour is its weighted mean.
inline std::vector<Colour> median_cut(const std::vector<std::pair<Colour, int>>& colours) {
  struct Box {
    std::vector<std::pair<Colour, int>> members;
    int weight() const {
      int w = 0;
      for (const auto& m : members)
        w += m.second;
      return w;
    }
  };
  std::vector<Box> boxes{Box{colours}};
  while (boxes.size() < 256) {
    int best = -1, best_weight = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].members.size() < 2) continue;
      const int w = boxes[i].weight();
      // The strict comparison gives ties to the earliest box, which keeps the result repeatable.
      if (w > best_weight) best = static_cast<int>(i), best_weight = w;
    }
    // No box can be split further: the frame had fewer than 256 distinct colours, and each now has
    // its own box.
    if (best < 0) break;
    Box& box = boxes[static_cast<std::size_t>(best)];
    std::array<int, 3> low{63, 63, 63}, high{0, 0, 0};
    for (const auto& [c, n] : box.members) {
      const std::array<int, 3> v{c.r, c.g, c.b};
      for (int i = 0; i < 3; ++i)
        low[i] = std::min(low[i], v[i]), high[i] = std::max(high[i], v[i]);
    }
    int axis = 0;
    for (int i = 1; i < 3; ++i) {
      if (high[i] - low[i] > high[axis] - low[axis]) axis = i;
    }
    const auto component = [axis](const Colour& c) {
      return axis == 0 ? c.r : axis == 1 ? c.g : c.b;
    };
    // The key breaks ties because std::sort is not stable; without it, the cut could fall
    // differently between library implementations.
    std::sort(box.members.begin(), box.members.end(), [&](const auto& a, const auto& b) {
      return component(a.first) != component(b.first) ? component(a.first) < component(b.first)
                                                      : a.first.key() < b.first.key();
    });
    int half = 0;
    std::size_t cut = 0;
    // Counts 5, 3, 2 weigh 10: the first passes (5 * 2 <= 10), the second does not (8 * 2 > 10),
    // so the cut is 1. The size test keeps at least one colour for the upper box.
    while (cut + 1 < box.members.size() && (half + box.members[cut].second) * 2 <= best_weight) {
      half += box.members[cut].second;
      ++cut;
    }
    // A first colour holding over half the weight stops the loop at once; an empty lower box would
    // later cause a division by zero.
    if (cut == 0) cut = 1;
    Box upper{std::vector<std::pair<Colour, int>>(
        box.members.begin() + static_cast<std::ptrdiff_t>(cut), box.members.end())};
    box.members.resize(cut);
    // This may reallocate the vector, so `box` must not be used afterwards.
    boxes.push_back(std::move(upper));
  }
  std::vector<Colour> palette;
  for (const Box& box : boxes) {
    std::array<long, 3> sum{0, 0, 0};
    const long w = box.weight();
    for (const auto& [c, n] : box.members)
      sum[0] += c.r * n, sum[1] += c.g * n, sum[2] += c.b * n;
    // Adding w / 2 rounds to nearest: three pixels at 10 and one at 13 give (43 + 2) / 4 = 11.
    palette.push_back({static_cast<std::uint8_t>((sum[0] + w / 2) / w),
                       static_cast<std::uint8_t>((sum[1] + w / 2) / w),
                       static_cast<std::uint8_t>((sum[2] + w / 2) / w)});
  }
  return palette;
}

inline Frame quantise(const std::vector<Rgb>& light) {
  std::vector<Colour> pixels(kPixelCount);
  // One counter for each possible 18-bit key.
  std::vector<int> count(1 << 18, 0);
  for (std::size_t i = 0; i < kPixelCount; ++i) {
    pixels[i] = {static_cast<std::uint8_t>(to_dac(light[i].r)),
                 static_cast<std::uint8_t>(to_dac(light[i].g)),
                 static_cast<std::uint8_t>(to_dac(light[i].b))};
    ++count[pixels[i].key()];
  }
  std::vector<std::pair<Colour, int>> distinct;
  // Walking the keys in ascending order lists the colours in a fixed order, whatever their
  // positions in the picture.
  for (std::uint32_t key = 0; key < count.size(); ++key) {
    if (count[key] == 0) continue;
    distinct.push_back(
        {Colour{static_cast<std::uint8_t>(key >> 12), static_cast<std::uint8_t>((key >> 6) & 63),
                static_cast<std::uint8_t>(key & 63)},
         count[key]});
  }
  std::vector<Colour> palette = median_cut(distinct);
  // Darkest first, so index 0 is the night's black.
  std::sort(palette.begin(), palette.end(), [](const Colour& a, const Colour& b) {
    const int la = 3 * a.r + 6 * a.g + a.b, lb = 3 * b.r + 6 * b.g + b.b;
    return la != lb ? la < lb : a.key() < b.key();
  });

  Frame frame;
  // With fewer than 256 colours, the remaining entries keep the zeros Frame starts with.
  for (std::size_t i = 0; i < palette.size(); ++i) {
    frame.palette[3 * i] = palette[i].r;
    frame.palette[3 * i + 1] = palette[i].g;
    frame.palette[3 * i + 2] = palette[i].b;
  }
  // The search must follow the sort, since the stored indices refer to the sorted palette. It
  // tries every entry because a rounded mean from another box may be nearer; equal distances go to
  // the lower index.
  for (std::size_t i = 0; i < kPixelCount; ++i) {
    int best = 0, best_distance = 1 << 30;
    for (std::size_t p = 0; p < palette.size(); ++p) {
      const int dr = pixels[i].r - palette[p].r, dg = pixels[i].g - palette[p].g,
                db = pixels[i].b - palette[p].b;
      const int d = 3 * dr * dr + 6 * dg * dg + db * db;
      if (d < best_distance) best = static_cast<int>(p), best_distance = d;
    }
    frame.pixels[i] = static_cast<std::uint8_t>(best);
  }
  return frame;
}

}  // namespace ruo::tools::animation
