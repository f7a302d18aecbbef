/*
 * Keeps reads and writes in separate maps, so a port may have a handler for one and not the other.
 */
#include "platform/port_bus.hpp"

namespace ruo::platform {

std::uint8_t PortBus::in8(Port port) const {
  const auto it = readers_.find(port);
  return it == readers_.end() ? 0xFF : it->second(port);
}

// Returned by value, so a wrapper can keep the old handler after on_read replaces the entry.
PortBus::ReadHandler PortBus::reader(Port port) const {
  const auto it = readers_.find(port);
  return it == readers_.end() ? ReadHandler{} : it->second;
}

PortBus::WriteHandler PortBus::writer(Port port) const {
  const auto it = writers_.find(port);
  return it == writers_.end() ? WriteHandler{} : it->second;
}

void PortBus::out8(Port port, std::uint8_t value) const {
  const auto it = writers_.find(port);
  if (it != writers_.end()) it->second(port, value);
}

// The low byte goes first, so an index port with its data port just above gets the index in time.
// Port FFFFh wraps to 0 for the high byte.
void PortBus::out16(Port port, std::uint16_t value) const {
  out8(port, static_cast<std::uint8_t>(value));
  out8(static_cast<Port>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

}  // namespace ruo::platform
