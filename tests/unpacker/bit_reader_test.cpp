// The BitReader over InflateInput, on the real path: the input comes through the module's gate.
#include "unpacker/bit_reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "inflate_fixture.hpp"

namespace ruo::unpacker::testing {
namespace {

struct BitReaderFixture : ::testing::Test {
  InflateFixture f;
  std::vector<std::uint8_t> stream;
  InflateInput input{f.module};
  BitReader bits{input, f.module.segment().bytes().data() + map::kBitMasks};

  void start(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    stream.resize(size);
    for (auto& b : stream)
      b = static_cast<std::uint8_t>(rng());
    f.service.archive = stream;
    f.service.position = 0;
    input.refill();
    bits.prime();
  }
  // Bit i of the stream, bytes lowest bit first.
  unsigned stream_bit(std::size_t i) const { return (stream[i / 8] >> (i % 8)) & 1u; }
  unsigned stream_bits(std::size_t at, unsigned n) const {
    unsigned v = 0;
    for (unsigned k = 0; k < n; ++k)
      v |= stream_bit(at + k) << k;
    return v;
  }
};

TEST_F(BitReaderFixture, PrimeLoadsTheNextTwoBytesTheFirstLowest) {
  start(4'096, 1);
  EXPECT_EQ(bits.buffer(), stream[0] | stream[1] << 8);
  EXPECT_EQ(bits.count(), 8u);
  EXPECT_EQ(input.position(), 2u);
}

TEST_F(BitReaderFixture, LowHalfIsAlwaysTheNextEightBitsAndCountPlusEightBitsAreAtHand) {
  start(8'000, 2);
  std::mt19937 rng(3);
  std::size_t at = 0;  // bits consumed
  while (at + 64 < stream.size() * 8) {
    switch (rng() % 3) {
      case 0:
        EXPECT_EQ(bits.take_one(), stream_bit(at));
        at += 1;
        break;
      case 1: {
        const unsigned n = rng() % 9;
        bits.drop(n);
        at += n;
        break;
      }
      default: {
        const unsigned n = 1 + rng() % 13;
        EXPECT_EQ(bits.read(n), stream_bits(at, n)) << "at bit " << at << ", " << n << " bits";
        at += n;
        break;
      }
    }
    ASSERT_GE(bits.count(), 1u);
    ASSERT_LE(bits.count(), 8u);
    ASSERT_EQ(bits.peek8(), stream_bits(at, 8));
    ASSERT_EQ(bits.buffer(), stream_bits(at, bits.count() + 8)) << "at bit " << at;
  }
}

TEST_F(BitReaderFixture, RefillComesWhenTheBuffersLastByteBecomesCurrent) {
  // The following byte is loaded when the current one is used up; byte 2,048 (the first of the
  // next read) is needed once byte 2,047 becomes current, at bit 8 * 2,047.
  start(6'000, 4);
  for (std::size_t at = 0; at < 8 * 2'047 - 1; ++at)
    bits.take_one();
  EXPECT_EQ(f.service.read_counts().size(), 1u);
  bits.take_one();
  EXPECT_EQ(f.service.read_counts(), (std::vector<std::uint16_t>{2'048, 2'048}));
  EXPECT_EQ(bits.read(8), stream[2'047]);
  EXPECT_EQ(bits.read(8), stream[2'048]);
}

TEST_F(BitReaderFixture, BitsPastTheInputsEndAreZerosThatCountAsMissing) {
  start(3, 5);
  bits.drop(8);  // byte 1 is current, byte 2 follows
  EXPECT_FALSE(bits.sees_past_end());
  bits.drop(8);  // byte 2 is current, a zero past the end follows
  EXPECT_TRUE(bits.sees_past_end());
  EXPECT_FALSE(bits.consumed_past_end());
  bits.drop(8);  // that zero is current, none of its bits consumed
  EXPECT_FALSE(bits.consumed_past_end());
  bits.take_one();
  EXPECT_TRUE(bits.consumed_past_end());
  EXPECT_TRUE(input.ended());
}

}  // namespace
}  // namespace ruo::unpacker::testing
