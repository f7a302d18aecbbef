#include "platform/keyboard.hpp"

namespace ruo::platform {

void Keyboard::attach(PortBus&) {}
void Keyboard::send(std::uint8_t) {}

}  // namespace ruo::platform
