// The bundled animation's frames as the tool draws them: the AnimationFrame format is the
// display's (display/animation_frame.hpp, its writer display/animation_frame_records.hpp); these
// are its numbers in the tool's types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "display/animation_frame.hpp"
#include "display/animation_frame_records.hpp"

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

using display::frame_records;

}  // namespace ruo::tools::animation
