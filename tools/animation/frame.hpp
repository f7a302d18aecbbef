// The bundled animation's frames as the tool draws them, and the writer of their records: the
// AnimationFrame format is the display's (display/animation_frame.hpp); these are its numbers in
// the tool's types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "display/animation_frame.hpp"
#include "tools/zip_writer.hpp"

namespace ruo::tools::animation {

// --- The AnimationFrame record -------------------------------------------------------------------

inline constexpr int kWidth = display::kFrameWidth;
inline constexpr int kHeight = display::kFrameHeight;
inline constexpr int kFrames = display::kFrameCount;
inline constexpr int kVisibleRows = 57;  // rows 0-56 show whole at 7 scan lines each (399 lines)
inline constexpr std::size_t kHeaderSize = display::kFrameHeaderSize;
inline constexpr std::size_t kPaletteSize = display::kPaletteSize;
inline constexpr std::size_t kPixelCount = display::kFramePixels;
inline constexpr std::size_t kFrameSize = display::kFrameSize;
inline constexpr std::string_view kMagic = display::kFrameMagic;

struct Frame {
  std::array<std::uint8_t, kPaletteSize> palette{};  // 6-bit components
  std::array<std::uint8_t, kPixelCount> pixels{};
};

// The frames back to back as AnimationFrame records, frame k numbered k. A frame is anything with
// a `palette` of kPaletteSize and `pixels` of kPixelCount bytes (the data-file tool's Frame,
// ruo-pack's frames).
template <typename FrameType>
std::vector<std::uint8_t> frame_records(const std::vector<FrameType>& frames) {
  static_assert(sizeof(FrameType::palette) == kPaletteSize &&
                sizeof(FrameType::pixels) == kPixelCount);
  std::vector<std::uint8_t> out;
  out.reserve(frames.size() * kFrameSize);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    zip::put16(out, static_cast<std::uint16_t>(k));
    zip::put16(out, kWidth);
    zip::put16(out, kHeight);
    out.insert(out.end(), frames[k].palette.begin(), frames[k].palette.end());
    out.insert(out.end(), frames[k].pixels.begin(), frames[k].pixels.end());
  }
  return out;
}

}  // namespace ruo::tools::animation
