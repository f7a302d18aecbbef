// Little-endian loads and stores on the bytes of the unpacker's segment, for the inner loops that
// work on its buffers through a plain pointer. The PC is little-endian; so is every value the
// segment holds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ruo::unpacker {

inline std::uint16_t load_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline void store_le16(std::uint8_t* p, std::uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  std::memcpy(p, &v, sizeof v);
}

// `n` 16-bit words from `words` to `p` onwards, little-endian.
template <typename T>
inline void store_le16_words(std::uint8_t* p, const T* words, std::size_t n) {
  static_assert(sizeof(T) == 2);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, words, 2 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i)
      store_le16(p + 2 * i, static_cast<std::uint16_t>(words[i]));
  }
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace ruo::unpacker
