// Typed views over the 16-bit areas of the unpacker's segment: the builder's counts and codes,
// the direct tables and the node areas. The words stay where they are, little-endian and at
// whatever alignment the memory map gives them; a view only reads and writes them in place, so
// that `counts[length] += 1` does what the bytes of the segment say.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unpacker/byte_order.hpp"

namespace ruo::unpacker {

// One word of the segment, as a value of type T (std::uint16_t or std::int16_t). Assigning one
// word to another copies the value, as with plain array elements.
template <typename T>
class SegmentWord {
 public:
  explicit SegmentWord(std::uint8_t* at) : at_(at) {}

  operator T() const { return static_cast<T>(load_le16(at_)); }  // NOLINT: reads as a T
  SegmentWord& operator=(T value) {
    store_le16(at_, static_cast<std::uint16_t>(value));
    return *this;
  }
  SegmentWord& operator=(const SegmentWord& other) { return *this = static_cast<T>(other); }
  SegmentWord& operator+=(T by) { return *this = static_cast<T>(static_cast<T>(*this) + by); }

 private:
  std::uint8_t* at_;
};

// Consecutive words from `base`; indexing is not checked (the memory map sizes every area).
template <typename T>
class SegmentWords {
 public:
  explicit SegmentWords(std::uint8_t* base) : base_(base) {}

  SegmentWord<T> operator[](std::size_t i) const { return SegmentWord<T>(base_ + 2 * i); }

 private:
  std::uint8_t* base_;
};

// The same, read only.
template <typename T>
class ConstSegmentWords {
 public:
  explicit ConstSegmentWords(const std::uint8_t* base) : base_(base) {}

  T operator[](std::size_t i) const { return static_cast<T>(load_le16(base_ + 2 * i)); }

 private:
  const std::uint8_t* base_;
};

}  // namespace ruo::unpacker
