// The keyboard controller's data port 60h, scan code set 1, with the keyboard's own queue.
#pragma once

#include <cstdint>

#include "platform/port_bus.hpp"

namespace ruo::platform {

class Keyboard {
 public:
  void attach(PortBus& ports);
  // A scan code byte from the keyboard (a frontend or a script).
  void send(std::uint8_t scan_code);
};

}  // namespace ruo::platform
