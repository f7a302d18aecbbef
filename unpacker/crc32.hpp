// The CRC-32 of the ZIP format's CRC field: the reflected polynomial of ISO 3309 (EDB88320h),
// each byte taken lowest bit first. The caller presets the register to all ones and complements
// it at the end; update() only runs bytes through it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ruo::unpacker {

using Crc32Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Slicing by eight: table[k][b] is the register change of byte b followed by k zero bytes.
constexpr Crc32Tables make_crc32_tables() {
  Crc32Tables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][b] = c;
  }
  for (std::uint32_t b = 0; b < 256; ++b) {
    for (int k = 1; k < 8; ++k)
      t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

struct Crc32 {
  static std::uint32_t update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
};

}  // namespace ruo::unpacker
