// The AnimationFrame record: the format of the animation that the unpacker leaves at the start of
// the OutputBuffer and the player loops. The data-file tool writes it; ten of them back to back,
// frame k at k x 5,578 bytes, are the whole animation.
//
//   offset  size   field
//   0       4      magic "RUOF"                       header: written by the tool, skipped unread
//   4       2      frame number, 0 to 9 (little-endian)     by the player
//   6       2      width, 80
//   8       2      height, 60
//   10      768    palette: 256 x (red, green, blue), each 0 to 63, as the title picture's
//   778     4,800  pixels: 80 x 60 palette indices, rows top to bottom, left to right
#pragma once

#include <cstdint>
#include <string_view>

#include "display/vga_access.hpp"

namespace ruo::display {

inline constexpr std::string_view kFrameMagic = "RUOF";
inline constexpr std::uint32_t kFrameNumberOffset = 4;
inline constexpr std::uint32_t kFrameWidthOffset = 6;
inline constexpr std::uint32_t kFrameHeightOffset = 8;
inline constexpr std::uint32_t kFrameHeaderSize = 10;
static_assert(kFrameHeightOffset + 2 == kFrameHeaderSize);

inline constexpr std::uint32_t kFrameWidth = 80;
inline constexpr std::uint32_t kFrameHeight = 60;
inline constexpr std::uint32_t kFramePixels = kFrameWidth * kFrameHeight;  // 4,800
inline constexpr std::uint32_t kFramePaletteOffset = kFrameHeaderSize;
inline constexpr std::uint32_t kFramePixelsOffset = kFramePaletteOffset + kPaletteSize;  // 778
inline constexpr std::uint32_t kFrameSize = kFramePixelsOffset + kFramePixels;
static_assert(kFrameSize == 5'578);

inline constexpr std::uint32_t kFrameCount = 10;
// The whole animation: what a launch must write to the OutputBuffer for the player.
inline constexpr std::uint32_t kAnimationBytes = kFrameCount * kFrameSize;
static_assert(kAnimationBytes == 55'780);

}  // namespace ruo::display
