/*
 * Wires memory, ports, devices and firmware together, and runs interrupts and far calls as host
 * routines. The constructor attaches the devices to the ports, then installs the firmware. An
 * interrupt goes from its vector to a linear address, which selects the routine to run.
 */
#include "platform/machine.hpp"

#include "platform/video_bios.hpp"

namespace ruo::platform {

// stop_requested_ is initialised after vga_, so the callback may be called only once construction
// is done.
Machine::Machine(const MachineConfig& config)
    : config_(config),
      memory_(config.extended_size),
      vga_(memory_, config.clock, [this] { return stop_requested(); }) {
  vga_.attach(ports_);
  keyboard_.attach(ports_);
  install_video_bios(*this);
  dos_.install(*this);
}

std::pair<std::uint16_t, std::uint16_t> Machine::vector(std::uint8_t n) const {
  // Four bytes a vector: 21h has its offset at 84h and its segment at 86h.
  const LinearAddress entry = LinearAddress{n} * 4;
  return {memory_.read16(entry + 2), memory_.read16(entry)};
}

void Machine::set_vector(std::uint8_t n, std::uint16_t segment, std::uint16_t offset) {
  const LinearAddress entry = LinearAddress{n} * 4;
  memory_.write16(entry, offset);
  memory_.write16(entry + 2, segment);
}

void Machine::install_interrupt(std::uint8_t n, std::uint16_t segment, std::uint16_t offset,
                                std::string name, Routine routine) {
  routines_.install(real_mode_linear(segment, offset), std::move(name), std::move(routine));
  set_vector(n, segment, offset);
}

void Machine::interrupt(std::uint8_t n, Registers& registers) {
  // The vector is read on each call, so a change by set_vector takes effect at the next interrupt.
  const auto [segment, offset] = vector(n);
  routines_.call(real_mode_linear(segment, offset), registers);
}

void Machine::call_far(std::uint16_t segment, std::uint16_t offset, Registers& registers) {
  routines_.call(real_mode_linear(segment, offset), registers);
}

std::uint8_t Machine::in8(Port port) {
  if (stop_requested()) throw StopRequested();
  const std::uint8_t value = ports_.in8(port);
  if (stop_requested()) throw StopRequested();
  return value;
}

}  // namespace ruo::platform
