// A view of one 64 KB real-mode segment of the hosted PC's conventional memory. Every access goes
// through a 16-bit offset; a multi-byte value that starts near the end wraps to the segment's
// start byte by byte, as offsets wrap in real mode.
#pragma once

#include <cstdint>
#include <span>

#include "platform/memory.hpp"

namespace ruo::unpacker {

class Segment {
 public:
  // The segment must lie wholly in the backed memory; ProcessorFault otherwise.
  Segment(platform::Memory& memory, std::uint16_t selector)
      : selector_(selector),
        bytes_(memory.bytes(platform::real_mode_linear(selector, 0), 0x10000).data()) {}

  std::uint16_t selector() const { return selector_; }
  platform::LinearAddress base() const { return platform::real_mode_linear(selector_, 0); }

  std::uint8_t read8(std::uint16_t offset) const { return bytes_[offset]; }
  std::uint16_t read16(std::uint16_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] | bytes_[next(offset, 1)] << 8);
  }
  std::uint32_t read32(std::uint16_t offset) const {
    return read16(offset) | std::uint32_t{read16(next(offset, 2))} << 16;
  }
  void write8(std::uint16_t offset, std::uint8_t v) { bytes_[offset] = v; }
  void write16(std::uint16_t offset, std::uint16_t v) {
    bytes_[offset] = static_cast<std::uint8_t>(v);
    bytes_[next(offset, 1)] = static_cast<std::uint8_t>(v >> 8);
  }
  void write32(std::uint16_t offset, std::uint32_t v) {
    write16(offset, static_cast<std::uint16_t>(v));
    write16(next(offset, 2), static_cast<std::uint16_t>(v >> 16));
  }

  // The whole segment, for code that works on its buffers in place. Index with 16-bit offsets.
  std::span<std::uint8_t, 0x10000> bytes() {
    return std::span<std::uint8_t, 0x10000>(bytes_, 0x10000);
  }
  std::span<const std::uint8_t, 0x10000> bytes() const {
    return std::span<const std::uint8_t, 0x10000>(bytes_, 0x10000);
  }

 private:
  static std::uint16_t next(std::uint16_t offset, std::uint16_t by) {
    return static_cast<std::uint16_t>(offset + by);
  }

  std::uint16_t selector_;
  std::uint8_t* bytes_;
};

}  // namespace ruo::unpacker
