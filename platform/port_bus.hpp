// The I/O port bus. Devices register a handler per port; an unknown port reads FFh and ignores
// writes. A 16-bit out is two byte outs, the low byte to the port and the high byte to port + 1,
// as the bus of a PC carries it to an 8-bit device.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace ruo::platform {

using Port = std::uint16_t;

class PortBus {
 public:
  using ReadHandler = std::function<std::uint8_t(Port)>;
  using WriteHandler = std::function<void(Port, std::uint8_t)>;

  void on_read(Port port, ReadHandler handler) { readers_[port] = std::move(handler); }
  void on_write(Port port, WriteHandler handler) { writers_[port] = std::move(handler); }
  // The handlers now registered (empty when none), so that a test or a tool can wrap a device's.
  ReadHandler reader(Port port) const;
  WriteHandler writer(Port port) const;

  std::uint8_t in8(Port port) const;
  void out8(Port port, std::uint8_t value) const;
  void out16(Port port, std::uint16_t value) const;

 private:
  std::unordered_map<Port, ReadHandler> readers_;
  std::unordered_map<Port, WriteHandler> writers_;
};

}  // namespace ruo::platform
