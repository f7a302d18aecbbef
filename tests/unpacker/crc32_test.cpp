/*
 * Checks the CRC-32 register update against a known check value and against zlib, over short runs
 * at several offsets and one long run fed in pieces.
 */
#include "unpacker/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace ruo::unpacker {
namespace {

// The update works on the bare register, so the all-ones start and the final inversion are
// supplied here; no bytes give ~0xFFFFFFFF = 0.
std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  return ~Crc32::update(0xFFFFFFFFu, bytes);
}

TEST(Crc32, CheckValueOfTheZipCrc) {
  const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc_of(text), 0xCBF43926u);
  EXPECT_EQ(crc_of({}), 0u);
}

TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignmentAndInPieces) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> data(70'000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::span<const std::uint8_t> all(data);
  for (std::size_t length = 0; length < 600; ++length) {
    for (std::size_t offset : {0u, 1u, 7u, 13u}) {
      const auto piece = all.subspan(offset, length);
      ASSERT_EQ(crc_of(piece), crc32(0, piece.data(), static_cast<uInt>(piece.size())))
          << length << " bytes at " << offset;
    }
  }
  // A run through the register in uneven pieces gives the CRC of the whole.
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::size_t at = 0; at < data.size();) {
    // At most 39,999 bytes, so the 70,000 take at least two pieces; a draw of 0 passes an empty
    // piece and the loop draws again.
    const std::size_t n = std::min<std::size_t>(rng() % 40'000, data.size() - at);
    reg = Crc32::update(reg, all.subspan(at, n));
    at += n;
  }
  EXPECT_EQ(~reg, crc32(0, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace
}  // namespace ruo::unpacker
