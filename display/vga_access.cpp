/*
 * Drives the VGA through the extender's machine: program pointers become linear addresses for the
 * memory copies, the palette, row height and retrace status go through ports, and the mode set
 * goes through an interrupt.
 */
#include "display/vga_access.hpp"

#include "platform/vga.hpp"
#include "platform/video_bios.hpp"

namespace ruo::display {

namespace {

using namespace platform::vga_port;
using platform::kVerticalRetraceBit;
// Index 9 (Maximum Scan Line) in the low byte, the value 6 (7 scan lines a row) in the high byte.
constexpr std::uint16_t kMaxScanLineSevenLines = 0x0609;

}  // namespace

void VgaAccess::set_video_mode(std::uint8_t mode) {
  host::RealModeRegisters block = extender_.register_block();
  block.set_eax((block.eax() & 0xFFFF0000u) | mode);  // AH = 0, AL = mode
  platform::Registers caller;
  extender_.real_mode_interrupt(platform::kVideoVector, caller);
}

void VgaAccess::load_palette(host::ProgramPointer palette) {
  platform::Machine& machine = extender_.machine();
  const platform::Memory& memory = machine.memory();
  const platform::LinearAddress source = extender_.linear(palette);
  // Setting the index once is enough: the DAC moves to the next entry by itself after every third
  // data byte, so 768 writes fill entries 0 to 255.
  machine.out8(kDacWriteIndex, 0);
  for (std::uint32_t i = 0; i < kPaletteSize; ++i)
    machine.out8(kDacData, memory.read8(source + i));
}

void VgaAccess::wait_retraces(std::uint32_t n) {
  platform::Machine& machine = extender_.machine();
  std::uint32_t passes = 0;
  // The body runs before the test, so n = 0 still waits for one retrace.
  do {
    // Without this loop a retrace already under way would count at once, and the later passes
    // could all end inside that same retrace.
    while ((machine.in8(kInputStatus1) & kVerticalRetraceBit) != 0) {
    }
    while ((machine.in8(kInputStatus1) & kVerticalRetraceBit) == 0) {
    }
  } while (++passes < n);
}

void VgaAccess::set_max_scan_line() {
  extender_.machine().out16(kCrtcIndex, kMaxScanLineSevenLines);
}

void VgaAccess::copy_screen(host::ProgramPointer source) {
  platform::Memory& memory = extender_.machine().memory();
  const platform::LinearAddress from = extender_.linear(source);
  const platform::LinearAddress to = extender_.linear(screen_ptr_);
  for (std::uint32_t offset = 0; offset < kScreenSize; offset += 4) {
    memory.write32(to + offset, memory.read32(from + offset));
  }
}

}  // namespace ruo::display
