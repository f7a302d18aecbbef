// The video BIOS, interrupt 10h. Function 00h (AH = 0) sets the mode in AL, as a VGA BIOS does:
//
//   13h  320 x 200, 256 colours: screen memory A0000h-AFFFFh cleared, the default 256-colour
//        palette loaded (platform/default_palette.hpp), CRTC register 9 = 41h (2 scan lines a
//        row, so 200 rows fill the 400 scan lines).
//   03h  80 x 25 text: the text screen at B8000h cleared to blanks (character 20h, attribute 07h),
//        the 64-colour text palette loaded into DAC entries 0-63, CRTC register 9 = 4Fh (16 scan
//        lines a character row).
//
// With bit 7 of AL set the screen memory is kept. The mode number goes into the BIOS data area
// at 0449h. Other functions and other modes change nothing, and no register changes.
#pragma once

#include <cstdint>

namespace ruo::platform {

class Machine;

inline constexpr std::uint8_t kVideoVector = 0x10;
inline constexpr std::uint16_t kVideoBiosOffset = 0x0300;  // in the firmware segment

inline constexpr std::uint8_t kMode13h = 0x13;
inline constexpr std::uint8_t kMode03h = 0x03;

// Points vector 10h at the video BIOS's handler.
void install_video_bios(Machine& machine);

}  // namespace ruo::platform
