// The VGA: screen memory at A0000h, the DAC (3C8h, 3C9h), the CRT controller (3D4h, 3D5h), input
// status 1 (3DAh) driven by the retrace clock, and the scanout, the picture the monitor shows.
#pragma once

#include <array>
#include <cstdint>

#include "platform/memory.hpp"
#include "platform/port_bus.hpp"

namespace ruo::platform {

// What the monitor shows in mode 13h: 320 x 400 pixels, 8-bit RGB each.
struct Scanout {
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 400;
  std::array<std::uint8_t, kWidth * kHeight * 3> rgb{};
  friend bool operator==(const Scanout&, const Scanout&) = default;
};

// Told about every retrace by the VGA; frontends implement it.
class RetraceObserver {
 public:
  virtual ~RetraceObserver() = default;
  // The R-th vertical retrace since mode 13h was set begins (R counts from 1). Scan codes that
  // reach the keyboard here are in the controller for the reads that follow.
  virtual void retrace_begins(std::uint64_t retrace) = 0;
  // Retrace R has ended; in the display period that follows the monitor shows `scanout`.
  // Called only when the picture differs from the one handed over last.
  virtual void picture_changes(std::uint64_t refresh, const Scanout& scanout) = 0;
};

class Vga {
 public:
  explicit Vga(Memory& memory) : memory_(memory) {}
  void attach(PortBus& ports);

 private:
  Memory& memory_;
};

}  // namespace ruo::platform
