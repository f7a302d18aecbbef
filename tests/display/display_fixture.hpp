// The display tests' hosted PC: a machine on the virtual clock, the extender over it, the program
// state with the title picture in low memory and the OutputBuffer in high memory, and a recorder
// standing in for the monitor and the keyboard.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "display/vga_access.hpp"
#include "host/extender.hpp"
#include "host/program_state.hpp"
#include "platform/machine.hpp"
#include "platform/vga.hpp"
#include "support/retrace_recorder.hpp"

namespace ruo::test {

inline constexpr platform::LinearAddress kProgramBase = 0x10000;

class DisplayFixture : public ::testing::Test {
 protected:
  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 20}};
  host::Extender extender{machine,
                          {.program_base = kProgramBase,
                           .low_begin = 0x20000,
                           .low_limit = platform::kConventionalEnd,
                           .high_begin = platform::kExtendedMemory,
                           .high_limit = platform::kExtendedMemory + (1 << 20)}};
  host::ProgramState state = make_state();
  RetraceRecorder recorder{machine};
  display::VgaAccess vga{extender, state.screen_ptr};

  platform::Memory& memory() { return machine.memory(); }

  void write(host::ProgramPointer p, std::span<const std::uint8_t> bytes) {
    const auto to = memory().bytes(extender.linear(p), static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), to.begin());
  }
  std::vector<std::uint8_t> read(host::ProgramPointer p, std::uint32_t count) {
    const auto from = memory().bytes(extender.linear(p), count);
    return {from.begin(), from.end()};
  }

  // Calls `spy` before each byte written to `port` reaches the device.
  void spy_on_writes(platform::Port port, std::function<void(std::uint8_t)> spy) {
    platform::PortBus& ports = machine.ports();
    ports.on_write(port, [device = ports.writer(port), spy](platform::Port p, std::uint8_t v) {
      spy(v);
      device(p, v);
    });
  }
  // Calls `spy` with each byte read from `port`.
  void spy_on_reads(platform::Port port, std::function<void(std::uint8_t)> spy) {
    platform::PortBus& ports = machine.ports();
    ports.on_read(port, [device = ports.reader(port), spy](platform::Port p) {
      const std::uint8_t v = device(p);
      spy(v);
      return v;
    });
  }

 private:
  host::ProgramState make_state() {
    host::ProgramState s;
    s.screen_ptr = platform::kVgaMemory - kProgramBase;
    s.title_picture = *extender.allocate_low(64'778);
    s.output.base = *extender.allocate_high(host::OutputBuffer::kSize);
    s.output.write_pointer = s.output.base;
    return s;
  }
};

// The scanout of a 320 x 200 screen of palette indices shown `lines_per_row` scan lines a row.
inline platform::Scanout scanout_of(std::span<const std::uint8_t> palette,
                                    const std::function<std::uint8_t(int x, int row)>& index,
                                    int lines_per_row) {
  platform::Scanout s;
  std::size_t i = 0;
  for (int y = 0; y < platform::Scanout::kHeight; ++y) {
    for (int x = 0; x < platform::Scanout::kWidth; ++x) {
      const std::uint8_t entry = index(x, y / lines_per_row);
      for (int c = 0; c < 3; ++c)
        s.rgb[i++] = platform::widen(palette[entry * 3 + c]);
    }
  }
  return s;
}

}  // namespace ruo::test
