#include "platform/vga.hpp"

namespace ruo::platform {

void Vga::attach(PortBus&) {}

}  // namespace ruo::platform
