/*
 * Passes scan codes from send to read_data through one held byte and a ring queue. Codes wait in
 * the queue only while the held byte is unread, because each read refills it at once.
 */
#include "platform/keyboard.hpp"

namespace ruo::platform {

void Keyboard::attach(PortBus& ports) {
  ports.on_read(kKeyboardData, [this](Port) { return read_data(); });
}

void Keyboard::put_held(std::uint8_t scan_code) {
  held_ = scan_code;
  unread_ = true;
}

void Keyboard::send(std::uint8_t scan_code) {
  if (scan_code == kEscPress) {
    dropped_ += count_ + (unread_ ? 1 : 0);
    count_ = 0;
    first_ = 0;
    put_held(scan_code);
  } else if (!unread_) {
    put_held(scan_code);
  } else if (count_ < kQueueSize) {
    // The ring wraps: with first_ 14 and count_ 3 the code goes to slot 1.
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
    put_held(queue_[first_]);
    first_ = (first_ + 1) % kQueueSize;
    --count_;
  }
  return value;
}

}  // namespace ruo::platform
