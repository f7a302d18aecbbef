// VGA access: the display phase's few operations on the VGA, each a handful of port or memory
// accesses. The retrace wait is the program's only clock.
//
// Screen memory in mode 13h is 320 x 200 bytes from screen_ptr, pixel (x, y) at 320 y + x, one
// palette index each. A palette is 256 entries of red, green and blue, one byte each with 6
// significant bits, 768 bytes, entry 0 first.
#pragma once

#include <cstdint>

#include "host/extender.hpp"
#include "platform/video_bios.hpp"

namespace ruo::display {

inline constexpr std::uint8_t kMode13h = platform::kMode13h;  // 320 x 200, 256 colours
inline constexpr std::uint8_t kMode03h = platform::kMode03h;  // 80 x 25 text
inline constexpr std::uint32_t kPaletteSize = 768;
inline constexpr std::uint32_t kScreenWidth = 320;
inline constexpr std::uint32_t kScreenHeight = 200;
inline constexpr std::uint32_t kScreenSize = kScreenWidth * kScreenHeight;  // 64,000

class VgaAccess {
 public:
  // screen_ptr: the program pointer of linear A0000h.
  VgaAccess(host::Extender& extender, host::ProgramPointer screen_ptr)
      : extender_(extender), screen_ptr_(screen_ptr) {}

  host::ProgramPointer screen_ptr() const { return screen_ptr_; }

  // The BIOS mode set, interrupt 10h with AH = 0 and AL = mode, through the extender's real-mode
  // interrupt. Only the low 16 bits of the register block's EAX are set; the results are not read.
  void set_video_mode(std::uint8_t mode);
  // Writes all 256 DAC entries from entry 0 with the 768 bytes at `palette`, no pause, no wait.
  void load_palette(host::ProgramPointer palette);
  // Returns at the start of the n-th vertical retrace that begins after the call (n >= 1). Entered
  // during a retrace, the first pass waits for it to end, so that one does not count.
  void wait_retraces(std::uint32_t n);
  // CRTC register 9 = 6: each screen row 7 scan lines tall, one 16-bit out of 0609h to 3D4h.
  void set_max_scan_line();
  // Copies the 64,000 bytes at `source` over the whole screen, as 16,000 double words in
  // ascending address order.
  void copy_screen(host::ProgramPointer source);

 private:
  host::Extender& extender_;
  host::ProgramPointer screen_ptr_;
};

}  // namespace ruo::display
