// Little-endian loads and stores on the bytes of the unpacker's segment, for the inner loops that
// work on its buffers through a plain pointer. The PC is little-endian; so is every value the
// segment holds.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ruo::unpacker {

inline std::uint16_t load_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline void store_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace ruo::unpacker
