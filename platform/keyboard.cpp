#include "platform/keyboard.hpp"

namespace ruo::platform {

void Keyboard::attach(PortBus& ports) {
  ports.on_read(kKeyboardData, [this](Port) { return read_data(); });
}

void Keyboard::send(std::uint8_t scan_code) {
  if (!unread_) {
    held_ = scan_code;
    unread_ = true;
  } else if (count_ < kQueueSize) {
    queue_[(first_ + count_) % kQueueSize] = scan_code;
    ++count_;
  } else {
    ++dropped_;
  }
}

std::uint8_t Keyboard::read_data() {
  const std::uint8_t value = held_;
  unread_ = false;
  if (count_ > 0) {
    held_ = queue_[first_];
    unread_ = true;
    first_ = (first_ + 1) % kQueueSize;
    --count_;
  }
  return value;
}

}  // namespace ruo::platform
