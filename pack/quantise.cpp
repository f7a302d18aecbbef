/*
 * Reduces one picture to palette indices and a palette of 6-bit components. quantise tries
 * exact_palette first and turns to quantised_palette when there are too many colours; both fill
 * the same PackedFrame and report how many entries they set. The hidden rows come last, because
 * they are matched against the finished palette and have no say in it.
 */
#include "pack/quantise.hpp"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

namespace ruo::pack {

namespace {

constexpr int kVisiblePixels = kWidth * kVisibleRows;

struct Dac {
  std::uint8_t r, g, b;
  // Six bits for each component, red highest, so equal colours share a key and keys sort by red,
  // then green, then blue: (1, 2, 3) gives 4096 + 128 + 3 = 4227.
  std::uint32_t key() const { return std::uint32_t{r} << 12 | std::uint32_t{g} << 6 | b; }
};

Dac dac_at(const RgbFrame& picture, int i) {
  const std::uint8_t* p = &picture.rgb[static_cast<std::size_t>(i) * 3];
  return {to_dac(p[0]), to_dac(p[1]), to_dac(p[2])};
}

void set_entry(PackedFrame& frame, std::size_t index, Dac c) {
  frame.palette[3 * index] = c.r;
  frame.palette[3 * index + 1] = c.g;
  frame.palette[3 * index + 2] = c.b;
}

// The palette entry nearest to the pixel, by the squared distance of the 8-bit values.
std::uint8_t nearest(const PackedFrame& frame, int colours, const std::uint8_t* rgb) {
  int best = 0;
  long best_distance = -1;
  for (int e = 0; e < colours; ++e) {
    long d = 0;
    for (int c = 0; c < 3; ++c) {
      const int diff = platform::widen(frame.palette[static_cast<std::size_t>(3 * e + c)]) - rgb[c];
      d += long{diff} * diff;
    }
    // The strict comparison keeps the lowest index on a tie; -1 marks that nothing has been
    // measured yet.
    if (best_distance < 0 || d < best_distance) best = e, best_distance = d;
  }
  return static_cast<std::uint8_t>(best);
}

// The visible pixels' colours on the 6-bit grid, in ascending order, when there are at most 256.
bool exact_palette(const RgbFrame& picture, PackedFrame& frame, int& colours) {
  std::map<std::uint32_t, Dac> distinct;
  for (int i = 0; i < kVisiblePixels; ++i) {
    const Dac c = dac_at(picture, i);
    distinct.emplace(c.key(), c);
    // Gives up at the 257th colour, before anything is written to `frame`, so quantised_palette
    // starts from an untouched one.
    if (distinct.size() > 256) return false;
  }
  std::map<std::uint32_t, std::uint8_t> index;
  for (const auto& [key, c] : distinct) {
    // The right side is evaluated before index[key] inserts its element, so the first colour gets
    // 0 and the 256th gets 255, which still fits the byte.
    index[key] = static_cast<std::uint8_t>(index.size());
    set_entry(frame, index[key], c);
  }
  for (int i = 0; i < kVisiblePixels; ++i)
    frame.pixels[static_cast<std::size_t>(i)] = index[dac_at(picture, i).key()];
  colours = static_cast<int>(distinct.size());
  return true;
}

// These deleters let unique_ptr free the library's objects on every way out, the throws below
// included.
struct AttrDestroy {
  void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct ImageDestroy {
  void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct ResultDestroy {
  void operator()(liq_result* r) const { liq_result_destroy(r); }
};

void quantised_palette(const RgbFrame& picture, float dither, PackedFrame& frame, int& colours) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kVisiblePixels) * 4);
  for (int i = 0; i < kVisiblePixels; ++i) {
    std::copy_n(&picture.rgb[static_cast<std::size_t>(i) * 3], 3,
                &rgba[static_cast<std::size_t>(i) * 4]);
    // The library takes four bytes a pixel; 255 makes each one opaque.
    rgba[static_cast<std::size_t>(i) * 4 + 3] = 255;
  }
  // libimagequant shares its work out with OpenMP; for pictures this small the threads cost
  // far more than they save (seconds instead of milliseconds on a busy machine).
  omp_set_num_threads(1);
  std::unique_ptr<liq_attr, AttrDestroy> attr(liq_attr_create());
  if (!attr) throw PackError("libimagequant: out of memory");
  liq_set_max_colors(attr.get(), 256);
  liq_set_speed(attr.get(), 1);              // the best it can do: the pictures are small
  liq_set_min_posterization(attr.get(), 2);  // the DAC takes 6 bits a component
  // The image refers to `rgba` without copying it. The buffer is declared earlier and so outlives
  // the image; keep that order.
  std::unique_ptr<liq_image, ImageDestroy> image(
      liq_image_create_rgba(attr.get(), rgba.data(), kWidth, kVisibleRows, 0));
  if (!image) throw PackError("libimagequant: cannot take the picture");
  liq_result* raw = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK) {
    throw PackError("libimagequant: cannot choose a palette");
  }
  std::unique_ptr<liq_result, ResultDestroy> result(raw);
  // Must be set before the remapping, which is the step that dithers.
  liq_set_dithering_level(result.get(), dither);
  if (liq_write_remapped_image(result.get(), image.get(), frame.pixels.data(),
                               static_cast<std::size_t>(kVisiblePixels)) != LIQ_OK) {
    throw PackError("libimagequant: cannot map the picture");
  }
  // Fetched after the remapping, which may still adjust the palette. The pointer belongs to
  // `result` and is not freed here.
  const liq_palette* palette = liq_get_palette(result.get());
  colours = static_cast<int>(palette->count);
  for (int e = 0; e < colours; ++e) {
    const liq_color c = palette->entries[e];
    set_entry(frame, static_cast<std::size_t>(e), {to_dac(c.r), to_dac(c.g), to_dac(c.b)});
  }
}

}  // namespace

Quantised quantise(const RgbFrame& picture, float dither) {
  Quantised q;
  int colours = 0;
  q.exact = exact_palette(picture, q.frame, colours);
  if (!q.exact) quantised_palette(picture, dither, q.frame, colours);
  for (int i = kVisiblePixels; i < kPixels; ++i) {
    q.frame.pixels[static_cast<std::size_t>(i)] =
        nearest(q.frame, colours, &picture.rgb[static_cast<std::size_t>(i) * 3]);
  }
  return q;
}

}  // namespace ruo::pack
