/*
 * Walks one pointer through the frame records, loading each palette and widening the pixels onto
 * the screen, then lets the retrace wait pace the loop before it wraps or tests the keyboard.
 */
#include "display/animation_player.hpp"

#include "platform/keyboard.hpp"

namespace ruo::display {

namespace {

constexpr std::uint32_t kFourCopies = 0x01010101;  // a byte times this repeats it in each byte

}  // namespace

void play_animation(host::Extender& extender, const host::ProgramState& state) {
  VgaAccess vga(extender, state.screen_ptr);
  platform::Machine& machine = extender.machine();
  platform::Memory& memory = machine.memory();
  vga.set_max_scan_line();

  host::ProgramPointer frame_pointer = state.output.base;
  for (;;) {
    frame_pointer += kFrameHeaderSize;
    vga.load_palette(frame_pointer);
    frame_pointer += kPaletteSize;

    platform::LinearAddress screen = extender.linear(state.screen_ptr);
    const platform::LinearAddress pixels = extender.linear(frame_pointer);
    for (std::uint32_t i = 0; i < kFramePixels; ++i) {
      // Index 2Ah becomes 2A2A2A2Ah, so one write paints four equal screen bytes whatever the byte
      // order.
      memory.write32(screen, memory.read8(pixels + i) * kFourCopies);
      screen += kPixelWidth;
    }
    frame_pointer += kFramePixels;

    vga.wait_retraces(kFrameRetraces);

    // The comparison must stay strict: at equality the tenth frame is still to be drawn.
    if (frame_pointer - state.output.base > kWrapDistance) {
      frame_pointer = state.output.base;
      continue;
    }
    if (machine.in8(platform::kKeyboardData) == kEscPressed) return;
  }
}

}  // namespace ruo::display
