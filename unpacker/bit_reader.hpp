// BitReader: the bits between InflateInput and the symbol decoding.
//
// State: a 16-bit bit buffer and a count of 1 to 8. The count is the number of bits of the
// current input byte not yet consumed; they lie at the bottom of the buffer, the next bit of the
// stream lowest, and the whole following input byte lies directly above them:
//
//   bit 15 ............................................. bit 0
//   [ zeros (8 - count) | following byte (8) | current byte's rest (count) ]
//
// So the low 8 bits are always the next 8 bits of the stream (what the direct tables are indexed
// with), and count + 8 bits (9 to 16) are at hand without taking input. The count never stays 0:
// as soon as the current byte's last bit is consumed the next input byte is loaded above the
// following one, which becomes current, and the count becomes 8.
//
// The decoder's fast path keeps a wider buffer of its own while it runs far from the input
// buffer's end, and hands the state back in exactly this form (see Inflater).
#pragma once

#include <cstdint>

#include "unpacker/inflate_input.hpp"
#include "unpacker/inflate_status.hpp"

namespace ruo::unpacker {

class BitReader {
 public:
  // `masks`: the masks for 1 to 8 bits that the module stores at kBitMasks.
  BitReader(InflateInput& input, const std::uint8_t* masks) : input_(input), masks_(masks) {}

  // The count becomes 8 and the buffer the next two input bytes, the first in the low half.
  void prime() {
    const std::uint8_t first = input_.take();
    buffer_ = static_cast<std::uint16_t>(first | input_.take() << 8);
    count_ = 8;
  }

  // The next bit.
  unsigned take_one() {
    const unsigned bit = buffer_ & 1u;
    buffer_ = static_cast<std::uint16_t>(buffer_ >> 1);
    if (--count_ == 0) load_following();
    return bit;
  }

  // Discards the next n bits, n = 0 to 8.
  void drop(unsigned n) {
    if (n < count_) {
      buffer_ = static_cast<std::uint16_t>(buffer_ >> n);
      count_ = static_cast<std::uint8_t>(count_ - n);
      return;
    }
    const unsigned m = n - count_;
    buffer_ = static_cast<std::uint16_t>(buffer_ >> count_);
    load_following();
    buffer_ = static_cast<std::uint16_t>(buffer_ >> m);
    count_ = static_cast<std::uint8_t>(8 - m);
  }

  // The next n bits, n = 1 to 13, the first bit lowest. Beyond 8 bits (distance extra bits
  // only) the value is read as 8 bits and then the rest.
  unsigned read(unsigned n) {
    if (n <= 8) {
      const unsigned v = buffer_ & masks_[n - 1];
      drop(n);
      return v;
    }
    const unsigned low = read(8);
    return read(n - 8) << 8 | low;
  }

  // The next 8 bits, not consumed.
  std::uint8_t peek8() const { return static_cast<std::uint8_t>(buffer_); }

  std::uint16_t buffer() const { return buffer_; }
  unsigned count() const { return count_; }

  // Whether a consumed bit lay beyond the input's end. The buffer holds the current byte and the
  // following one; with two zeros taken past the end the current byte is one of them, and any of
  // its bits consumed (count below 8) is a bit the stream does not have.
  bool consumed_past_end() const {
    return input_.overrun() > 2 || (input_.overrun() == 2 && count_ < 8);
  }
  // How a stream whose bits just broke a rule ends: bad_data, unless a bit it consumed was not
  // in the input at all.
  InflateStatus fault() const {
    return consumed_past_end() ? InflateStatus::out_of_input : InflateStatus::bad_data;
  }
  // Whether the bits at hand reach beyond the input's end.
  bool sees_past_end() const { return input_.overrun() > 0; }

  // The fast path's hand-over: the state that the bit position `bit` (counted from the input
  // buffer's first byte) gives, with both the current and the following byte in the buffer.
  void set_position(std::uint32_t bit) {
    const std::uint32_t byte = bit >> 3;
    const unsigned used = bit & 7u;
    const std::uint8_t* in = input_.bytes();
    buffer_ = static_cast<std::uint16_t>((in[byte] | in[byte + 1] << 8) >> used);
    count_ = static_cast<std::uint8_t>(8 - used);
    input_.set_position(static_cast<std::uint16_t>(byte + 2));
  }
  // The input it reads, for readers of the buffer's bits that hand over with set_position.
  const InflateInput& input() const { return input_; }
  // The bit position in the input buffer, when both bytes of the buffer came from it (read
  // position 2 or more).
  std::uint32_t position() const {
    return (std::uint32_t{input_.position()} - 2) * 8 + (8 - count_);
  }

 private:
  // The current byte is used up: the following byte, now in the low half, becomes current and
  // the next input byte is loaded above it.
  void load_following() {
    buffer_ = static_cast<std::uint16_t>(buffer_ | input_.take() << 8);
    count_ = 8;
  }

  InflateInput& input_;
  const std::uint8_t* masks_;
  std::uint16_t buffer_ = 0;  // the current byte's rest and the following byte
  std::uint8_t count_ = 8;    // bits of the current byte not yet consumed, 1 to 8
};

}  // namespace ruo::unpacker
