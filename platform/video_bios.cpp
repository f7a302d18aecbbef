#include "platform/video_bios.hpp"

#include "platform/default_palette.hpp"
#include "platform/machine.hpp"

namespace ruo::platform {

namespace {

constexpr std::uint8_t kSetMode = 0x00;
constexpr std::uint8_t kKeepScreenMemory = 0x80;
constexpr LinearAddress kBiosCurrentMode = 0x449;

constexpr LinearAddress kTextScreen = 0xB8000;
constexpr std::uint32_t kTextScreenWords = 0x4000;  // 32 KB: all eight pages of 80 x 25 x 2
constexpr std::uint16_t kBlankCell = 0x0720;        // a space, light grey on black

// 41h: 2 scan lines a row (bits 0-4 = 1) and bit 9 of the line compare value (bit 6).
constexpr std::uint8_t kGraphicsMaxScanLine = 0x41;
// 4Fh: 16 scan lines a character row (bits 0-4 = 15) and the same line compare bit.
constexpr std::uint8_t kTextMaxScanLine = 0x4F;

// The text modes' 64 colours: bits 0-2 add two thirds (42) of blue, green, red, bits 3-5 one
// third (21).
constexpr std::array<std::uint8_t, 64 * 3> make_text_palette() {
  std::array<std::uint8_t, 64 * 3> p{};
  for (int i = 0; i < 64; ++i) {
    const auto level = [i](int strong, int weak) {
      return static_cast<std::uint8_t>(((i >> strong) & 1) * 42 + ((i >> weak) & 1) * 21);
    };
    p[i * 3] = level(2, 5);
    p[i * 3 + 1] = level(1, 4);
    p[i * 3 + 2] = level(0, 3);
  }
  return p;
}
constexpr auto kTextPalette = make_text_palette();

template <typename Bytes>
void load_dac(Machine& machine, const Bytes& palette) {
  machine.out8(vga_port::kDacWriteIndex, 0);
  for (const std::uint8_t b : palette)
    machine.out8(vga_port::kDacData, b);
}

void set_max_scan_line(Machine& machine, std::uint8_t value) {
  machine.out16(vga_port::kCrtcIndex, static_cast<std::uint16_t>(value << 8 | kMaximumScanLine));
}

void set_mode(Machine& machine, std::uint8_t al) {
  const std::uint8_t mode = al & ~kKeepScreenMemory;
  const bool clear = (al & kKeepScreenMemory) == 0;
  Memory& memory = machine.memory();
  if (mode == kMode13h) {
    if (clear) memory.fill(kVgaMemory, kVgaMemorySize, 0);
    load_dac(machine, kDefaultPalette);
    set_max_scan_line(machine, kGraphicsMaxScanLine);
    machine.vga().select_mode(DisplayMode::graphics);
  } else if (mode == kMode03h) {
    if (clear) {
      for (std::uint32_t i = 0; i < kTextScreenWords; ++i)
        memory.write16(kTextScreen + 2 * i, kBlankCell);
    }
    load_dac(machine, kTextPalette);
    set_max_scan_line(machine, kTextMaxScanLine);
    machine.vga().select_mode(DisplayMode::text);
  } else {
    return;
  }
  memory.write8(kBiosCurrentMode, mode);
}

}  // namespace

void install_video_bios(Machine& machine) {
  machine.install_interrupt(kVideoVector, kFirmwareSegment, kVideoBiosOffset, "video BIOS",
                            [&machine](Registers& r) {
                              if (r.ah() == kSetMode) set_mode(machine, r.al());
                            });
}

}  // namespace ruo::platform
