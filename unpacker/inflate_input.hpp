// InflateInput: the decoder's 2,048-byte input buffer at kInflateInput and its read position.
//
// Every compressed byte the decoder takes comes from here: the bytes the bit reader loads, the
// NLEN bytes and the data of a stored block, the bytes with which the bit reader is primed after a
// stored block. The buffer is refilled with one archive_read of kChunk bytes when all of them
// have been taken and another is needed.
//
// The archive ends somewhere; the buffer keeps count of it:
// - `valid` is the number of bytes the last read returned. A short read is not the end yet: when
//   its bytes are used up the next take reads again.
// - Once a read has returned 0 bytes the input has ended. Every byte taken after that is a zero
//   that is not in the stream; `overrun` counts them. The bit reader may load up to two of them
//   as look-ahead without harm; consuming one of their bits means the stream ran out of input.
#pragma once

#include <algorithm>
#include <cstdint>

#include "unpacker/memory_map.hpp"
#include "unpacker/module.hpp"

namespace ruo::unpacker {

class InflateInput {
 public:
  static constexpr std::uint16_t kChunk = map::kInputChunk;

  explicit InflateInput(Module& module)
      : module_(module), bytes_(module.segment().bytes().data() + map::kInflateInput) {}

  // Reads the next kChunk bytes of the archive; the read position at the first.
  void refill() {
    const std::uint16_t got = module_.archive_read(map::kInflateInput, kChunk);
    // A service that answers with more than was asked for is held to the buffer.
    valid_ = std::min<std::uint16_t>(got, kChunk);
    position_ = 0;
    if (valid_ == 0) ended_ = true;
  }

  // Takes the next byte; after the input's end a zero that is counted in overrun().
  std::uint8_t take() {
    if (position_ == valid_ && !more()) {
      ++overrun_;
      return 0;
    }
    return bytes_[position_++];
  }

  // Makes at least one byte available unless the input has ended: a refill when the buffer's
  // bytes are all taken. False when there is no byte to take.
  bool more() {
    if (position_ < valid_) return true;
    if (ended_) return false;
    refill();
    return valid_ != 0;
  }

  const std::uint8_t* bytes() const { return bytes_; }
  std::uint16_t position() const { return position_; }
  std::uint16_t valid() const { return valid_; }
  std::uint32_t overrun() const { return overrun_; }
  bool ended() const { return ended_; }

  // For the decoder's fast paths, which take bytes straight from the buffer: `n` bytes from the
  // read position, which must all be valid.
  void advance(std::uint16_t n) { position_ = static_cast<std::uint16_t>(position_ + n); }
  void set_position(std::uint16_t position) { position_ = position; }

 private:
  Module& module_;
  std::uint8_t* bytes_;         // kInflateInput in the segment
  std::uint16_t position_ = 0;  // bytes of the buffer taken, 0 to kChunk
  std::uint16_t valid_ = 0;     // bytes the last read returned, 0 to kChunk
  std::uint32_t overrun_ = 0;   // zeros handed out after the input's end
  bool ended_ = false;          // a read returned 0 bytes
};

}  // namespace ruo::unpacker
