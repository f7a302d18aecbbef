// InflateWindow: the decoded bytes of the current fill, kSize (36,864) bytes at
// kInflateWindow followed directly by kSlackSize (258) bytes of slack, and a write position.
//
// The window is not a ring. When the write position reaches or passes kSize the whole fill
// is written out with one output_write (window_flush), `last_fill_size` (in the segment) becomes
// its length, and filling starts again at the window's start without clearing anything. A match
// always starts below kSize and may run on into the slack by up to 257 bytes, so a fill is
// 36,864 to 37,121 bytes long. A back-reference that reaches behind the window's start is served
// from the tail of the previous fill, which stays in place: every fill is at least 36,864 bytes
// and no distance exceeds 32,768, so the bytes a match needs have not been overwritten yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unpacker/byte_order.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker/module.hpp"

namespace ruo::unpacker {

inline constexpr std::uint32_t kMaxDistance = 32'768;
inline constexpr std::uint32_t kMaxMatch = 258;
static_assert(map::kSlackSize == kMaxMatch, "a match that starts at the window's last byte fits");
static_assert(map::kWindowSize - kMaxDistance >= kMaxMatch,
              "a fill never overwrites a byte of the previous fill that a later match may need");

// Copies a match of `length` bytes from `distance` bytes behind the write position `w` of the
// window `window`, as if one byte at a time in increasing order (an overlapping match repeats its
// last `distance` bytes). `last_fill` maps a source behind the window's start into the previous
// fill. Returns the new write position. Assumed, guaranteed by the caller: w < kSize,
// 3 <= length <= 258, 1 <= distance <= 32,768, and the previous fill exists if it is reached.
//
// Where there is room, whole 8-byte pieces are copied and up to 7 bytes past the match's end are
// overwritten with bytes that later output replaces. No match needs them: the bytes of the previous
// fill that a later match can reach all lie at least kSize - 32,768 = 4,096 bytes ahead of
// the write position. A piece may also read up to 7 bytes past its source's end: the window's,
// or behind the previous fill's tail the literal/length lengths buffer that follows the slack.
inline std::uint32_t copy_match(std::uint8_t* window, std::uint32_t w, std::uint32_t length,
                                std::uint32_t distance, std::uint32_t last_fill) {
  constexpr std::uint32_t kPiece = 8;
  constexpr std::uint32_t kEnd = map::kWindowSize + map::kSlackSize;
  static_assert(map::kWindowSize - kMaxDistance > kMaxMatch + kPiece);
  static_assert(map::kSlackSize >= 2 * kPiece, "two pieces from below the window's end fit");
  const auto copy = [window](std::uint32_t to, const std::uint8_t* from, std::uint32_t n) {
    std::uint8_t* out = window + to;
    const std::ptrdiff_t gap = out - from;
    if ((gap >= std::ptrdiff_t{kPiece} || gap <= -std::ptrdiff_t{kPiece}) &&
        to + n + kPiece - 1 <= kEnd) {
      // The source is a piece or more away from the output: each piece reads final bytes.
      for (std::uint32_t i = 0; i < n; i += kPiece)
        std::memcpy(out + i, from + i, kPiece);
    } else if (gap == 1) {
      std::memset(out, from[0], n);
    } else {
      for (std::uint32_t i = 0; i < n; ++i)
        out[i] = from[i];
    }
  };
  if (distance <= w) {
    std::uint8_t* const out = window + w;
    const std::uint8_t* const from = out - distance;
    if (distance >= kPiece && w + length + kPiece - 1 <= kEnd) {
      // The common case: two pieces cover most matches, without a loop.
      std::memcpy(out, from, kPiece);
      std::memcpy(out + kPiece, from + kPiece, kPiece);
      for (std::uint32_t i = 2 * kPiece; i < length; i += kPiece)
        std::memcpy(out + i, from + i, kPiece);
      return w + length;
    }
    if (distance > 1 && w + length + kPiece - 1 <= kEnd) {
      // A short period (2 to 7 bytes): one piece of the repeated bytes, written at steps of a
      // whole number of periods.
      // The period's bytes, multiplied into copies side by side (they never overlap, so there
      // is no carry); the piece that is loaded may reach past the period into bytes not yet
      // written, which the mask drops.
      static constexpr std::uint8_t kStep[kPiece] = {0, 8, 8, 6, 8, 5, 6, 7};  // 8 - 8 mod d
      static constexpr std::uint64_t kCopies[kPiece] = {0,
                                                        0,
                                                        0x0001000100010001,
                                                        0x0001000001000001,
                                                        0x0000000100000001,
                                                        0x0000010000000001,
                                                        0x0001000000000001,
                                                        0x0100000000000001};
      std::uint64_t period;
      std::memcpy(&period, from, kPiece);
      const std::uint64_t pattern =
          (period & ((std::uint64_t{1} << (8 * distance)) - 1)) * kCopies[distance];
      const std::uint32_t step = kStep[distance];
      for (std::uint32_t i = 0; i < length; i += step)
        std::memcpy(out + i, &pattern, kPiece);
      return w + length;
    }
    copy(w, from, length);
    return w + length;
  }
  // The first k bytes of the match stand in the previous fill.
  const std::uint32_t k = distance - w;
  const std::uint8_t* from = window + last_fill - k;
  if (k >= length) {
    copy(w, from, length);
    return w + length;
  }
  copy(w, from, k);
  copy(w + k, window, length - k);
  return w + length;
}

class InflateWindow {
 public:
  static constexpr std::uint32_t kSize = map::kWindowSize;

  explicit InflateWindow(Module& module)
      : module_(module), bytes_(module.segment().bytes().data() + map::kInflateWindow) {}

  std::uint8_t* bytes() { return bytes_; }
  std::uint32_t position() const { return w_; }
  void set_position(std::uint32_t w) { w_ = w; }
  // Bytes of this member written out by earlier flushes.
  std::uint64_t flushed() const { return flushed_; }
  std::uint16_t last_fill_size() const { return module_.segment().read16(map::kLastFillSize); }

  void put(std::uint8_t byte) {
    bytes_[w_++] = byte;
    flush_if_full();
  }
  // False, with nothing copied, when the match reaches behind the member's first byte.
  bool copy(std::uint32_t length, std::uint32_t distance) {
    if (distance > flushed_ + w_) return false;
    w_ = copy_match(bytes_, w_, length, distance, last_fill_size());
    flush_if_full();
    return true;
  }
  void flush_if_full() {
    if (w_ >= kSize) window_flush();
  }
  // window_flush: the fill, from the window's start to the write position, in one write.
  void window_flush() {
    module_.output_write(map::kInflateWindow, static_cast<std::uint16_t>(w_));
    module_.segment().write16(map::kLastFillSize, static_cast<std::uint16_t>(w_));
    flushed_ += w_;
    w_ = 0;
  }
  // The final flush: the rest of the window (0 to 36,863 bytes), written even when empty.
  // last_fill_size stays.
  void final_flush() { module_.output_write(map::kInflateWindow, static_cast<std::uint16_t>(w_)); }

 private:
  Module& module_;
  std::uint8_t* bytes_;  // kInflateWindow in the segment
  std::uint32_t w_ = 0;  // write position, 0 to kSize + 257
  std::uint64_t flushed_ = 0;
};

}  // namespace ruo::unpacker
