// A read-only typed view over the 16-bit areas of the unpacker's segment (the direct tables and
// the node areas). The words stay where they are, little-endian and at whatever alignment the
// memory map gives them; the view reads them in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unpacker/byte_order.hpp"

namespace ruo::unpacker {

// Consecutive words from `base`, each read as a T (std::uint16_t or std::int16_t); indexing is
// not checked (the memory map sizes every area).
template <typename T>
class ConstSegmentWords {
 public:
  explicit ConstSegmentWords(const std::uint8_t* base) : base_(base) {}

  T operator[](std::size_t i) const { return static_cast<T>(load_le16(base_ + 2 * i)); }

 private:
  const std::uint8_t* base_;
};

}  // namespace ruo::unpacker
