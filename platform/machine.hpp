// The hosted PC: memory, processor state, ports, code at addresses, the interrupt vector table,
// and the devices and firmware the program talks to. One object owns them all and hands them to
// whoever needs them; there is no global state.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

#include "platform/cpu.hpp"
#include "platform/dos.hpp"
#include "platform/keyboard.hpp"
#include "platform/memory.hpp"
#include "platform/port_bus.hpp"
#include "platform/registers.hpp"
#include "platform/retrace_clock.hpp"
#include "platform/routine_table.hpp"
#include "platform/vga.hpp"

namespace ruo::platform {

struct MachineConfig {
  std::uint32_t extended_size = kDefaultExtendedSize;
  ClockKind clock = ClockKind::virtual_;
};

// Thrown by a port read once a stop was requested (a closed window, a signal, --stop-after);
// it unwinds to main.
class StopRequested : public std::exception {
 public:
  const char* what() const noexcept override { return "stop requested"; }
};

// Where the firmware of the hosted PC puts its handlers: segment F000h, as in a BIOS ROM.
inline constexpr std::uint16_t kFirmwareSegment = 0xF000;

class Machine {
 public:
  explicit Machine(const MachineConfig& config = {});
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }
  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }
  Cpu& cpu() { return cpu_; }
  PortBus& ports() { return ports_; }
  RoutineTable& routines() { return routines_; }
  Dos& dos() { return dos_; }
  Vga& vga() { return vga_; }
  Keyboard& keyboard() { return keyboard_; }

  // The real-mode interrupt vector table at linear 0: vector n is offset, then segment.
  std::pair<std::uint16_t, std::uint16_t> vector(std::uint8_t n) const;  // (segment, offset)
  void set_vector(std::uint8_t n, std::uint16_t segment, std::uint16_t offset);
  // Installs a routine at segment:offset and points vector n at it.
  void install_interrupt(std::uint8_t n, std::uint16_t segment, std::uint16_t offset,
                         std::string name, Routine routine);

  // Real-mode INT n: runs the handler that vector n names. Throws ProcessorFault where none is.
  void interrupt(std::uint8_t n, Registers& registers);
  // A real-mode far call to segment:offset.
  void call_far(std::uint16_t segment, std::uint16_t offset, Registers& registers);

  // Port access. A read made after a stop was requested throws StopRequested instead, and so
  // does a read during which a stop was requested (a retrace that begins, a wait that sleeps).
  std::uint8_t in8(Port port);
  void out8(Port port, std::uint8_t value) { ports_.out8(port, value); }
  void out16(Port port, std::uint16_t value) { ports_.out16(port, value); }

  // Safe to call from a signal handler.
  void request_stop() { stop_requested_.store(true, std::memory_order_relaxed); }
  bool stop_requested() const { return stop_requested_.load(std::memory_order_relaxed); }

 private:
  MachineConfig config_;
  Memory memory_;
  Cpu cpu_;
  PortBus ports_;
  RoutineTable routines_;
  Dos dos_;
  Vga vga_;
  Keyboard keyboard_;
  std::atomic<bool> stop_requested_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace ruo::platform
