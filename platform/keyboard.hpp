// The keyboard controller's data port 60h, scan code set 1, with the keyboard's own queue.
//
// The controller holds one byte. A scan code from the keyboard moves into it at once when the
// byte it holds has been read; otherwise the code waits in the keyboard's queue, and codes that
// find the queue full are lost. A read of 60h returns the held byte and marks it read, and then
// the next queued code moves in. With nothing queued the held byte stays, and later reads return
// it again. So a quick ESC tap (01h, then 81h) between two reads is still seen by the second:
// 01h is held until it is read.
//
// ESC's press code (01h) never waits behind other keys and is never lost: it empties the queue
// (the codes there are dropped) and, when the held byte has not been read yet, takes its place,
// so the next read returns it. A program that reads the port once a frame would otherwise see
// ESC only after every key queued before it, or never, when a flood of keys (a held key's
// repeats, a paste into the terminal) has filled the queue. Codes sent after the ESC queue behind
// it as usual.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/port_bus.hpp"

namespace ruo::platform {

inline constexpr Port kKeyboardData = 0x60;
inline constexpr std::uint8_t kEscPress = 0x01;

class Keyboard {
 public:
  // 16 bytes, as the buffer of a PC keyboard: enough for a burst of typing.
  static constexpr std::size_t kQueueSize = 16;

  void attach(PortBus& ports);
  // A scan code byte from the keyboard (a frontend or a script).
  void send(std::uint8_t scan_code);

  // What a read of 60h returns; it marks the held byte read.
  std::uint8_t read_data();

  std::size_t queued() const { return count_; }
  // Scan codes lost because the queue was full or an ESC press cleared it.
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::uint8_t held_ = 0;  // before any key: 0
  bool unread_ = false;
  std::array<std::uint8_t, kQueueSize> queue_{};
  std::size_t first_ = 0;  // oldest queued code
  std::size_t count_ = 0;
  std::uint64_t dropped_ = 0;

  void put_held(std::uint8_t scan_code);
};

}  // namespace ruo::platform
