// The title picture: a 320 x 200 picture with its own palette, held inside the program as the
// TitlePicture in RIX3 form (all fields little-endian):
//
//   offset  size    field
//   0       4       magic "RIX3"
//   4       2       width in pixels: 320
//   6       2       height in pixels: 200
//   8       1       palette type AFh: a 256-entry VGA palette follows
//   9       1       storage type 0: pixels stored plain, one byte each
//   10      768     palette: 256 entries of red, green, blue, 0 to 63 each
//   778     64,000  pixels: one palette index each, rows top to bottom, left to right
//
// It is shown right after mode 13h is set, for a fixed 210 retraces (3.0 s at 70.086 Hz), and
// nothing shortens it: the keyboard is not read meanwhile.
#pragma once

#include <cstdint>

#include "display/vga_access.hpp"
#include "host/program_state.hpp"

namespace ruo::display {

inline constexpr std::uint32_t kRixHeaderSize = 10;
inline constexpr std::uint32_t kTitlePaletteOffset = kRixHeaderSize;
inline constexpr std::uint32_t kTitlePixelsOffset = kTitlePaletteOffset + kPaletteSize;  // 778
inline constexpr std::uint32_t kTitlePictureSize = kTitlePixelsOffset + kScreenSize;     // 64,778
static_assert(kTitlePixelsOffset == 778 && kTitlePictureSize == 64'778);

inline constexpr std::uint32_t kTitleRetraces = 210;

// Shows the TitlePicture at state.title_picture; needs mode 13h and state.screen_ptr. The header
// is not read: the palette and the pixels are taken from their fixed offsets, so whatever the
// header says the picture is shown as 320 x 200 with 256 colours.
void show_title_picture(host::Extender& extender, const host::ProgramState& state);

}  // namespace ruo::display
