// The fast path's tables against the segment's CodeTables, which are the reference: built from
// the same code lengths, both must give the same symbol for every bit pattern, with the same
// number of bits, and the same value for a match's length or distance with its extra bits.
#include "unpacker/inflate_fast_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "deflate_writer.hpp"
#include "inflate_fixture.hpp"
#include "unpacker/code_table.hpp"
#include "unpacker/huffman_tables.hpp"
#include "unpacker/inflate_match.hpp"

namespace ruo::unpacker::testing {
namespace {

// A complete prefix code of `used` codes (lengths 1 to 15) for random symbols among `count`:
// leaves of a code tree split at random, the deepest ones favoured so that long codes appear.
std::vector<std::uint8_t> random_complete_lengths(unsigned count, unsigned used,
                                                  std::mt19937& rng) {
  std::vector<std::uint8_t> depths{0};
  while (depths.size() < used) {
    std::size_t pick = rng() % depths.size();
    if (rng() % 2 == 0) {
      for (std::size_t i = 0; i < depths.size(); ++i)
        if (depths[i] < kMaxCodeLength && depths[i] > depths[pick]) pick = i;
    }
    if (depths[pick] >= kMaxCodeLength) continue;
    ++depths[pick];
    depths.push_back(depths[pick]);
  }
  std::vector<std::uint8_t> lengths(count, 0);
  std::vector<unsigned> symbols(count);
  for (unsigned s = 0; s < count; ++s)
    symbols[s] = s;
  std::shuffle(symbols.begin(), symbols.end(), rng);
  for (std::size_t i = 0; i < depths.size(); ++i)
    lengths[symbols[i]] = depths[i];
  return lengths;
}

// What the reference says of the stream's next bits: the symbol and its code's length, or no
// code at all (symbol -1).
struct Reference {
  int symbol;
  unsigned bits;
};

class FastTablesAgainstTheSegment : public ::testing::Test {
 protected:
  InflateFixture f;
  Segment& s = f.module.segment();
  std::unique_ptr<FastTables> fast = std::make_unique<FastTables>();
  std::unique_ptr<BlockCodes> codes = std::make_unique<BlockCodes>();
  std::vector<std::uint8_t> litlen_lengths, dist_lengths;

  void build(std::vector<std::uint8_t> litlen, std::vector<std::uint8_t> dist) {
    litlen_lengths = std::move(litlen);
    dist_lengths = std::move(dist);
    std::copy(litlen_lengths.begin(), litlen_lengths.end(),
              s.bytes().begin() + map::kLitlenLengths);
    std::copy(dist_lengths.begin(), dist_lengths.end(), s.bytes().begin() + map::kDistLengths);
    ASSERT_TRUE(usable(build_code_table(s, static_cast<std::uint16_t>(litlen_lengths.size()),
                                        map::kLitlenLengths, kLitlenTable, &codes->litlen)));
    ASSERT_TRUE(usable(build_code_table(s, static_cast<std::uint16_t>(dist_lengths.size()),
                                        map::kDistLengths, kDistTable, &codes->dist)));
    fast->build(*codes);
  }

  // The segment's look-up: one direct read on 8 bits, then the node walk.
  Reference reference(const CodeTable& table, map::Offset lengths, std::uint64_t bits) const {
    const auto e = static_cast<std::int16_t>(
        s.read16(static_cast<map::Offset>(table.direct + 2 * static_cast<unsigned>(bits & 0xFF))));
    if (e >= 0) return {e, s.read8(static_cast<map::Offset>(lengths + e))};
    if (e == kNoCode) return {-1, 0};
    const TreeWalk walk =
        tree_walk(s.bytes().data(), table, e, static_cast<unsigned>(bits >> 8) & 0x7F);
    if (walk.symbol == kNoCode) return {-1, 0};
    return {walk.symbol, kDirectBits + walk.steps};
  }

  // One match quantity from the reference: its value and the bits of code and extra bits, or
  // nothing for a symbol without meaning.
  static std::optional<std::pair<std::uint32_t, unsigned>> reference_value(
      InflateResult<CodedValue> coded, unsigned code_bits, std::uint64_t bits) {
    if (!coded.ok()) return std::nullopt;
    const unsigned extra = coded.value().extra;
    const auto value = static_cast<std::uint32_t>(coded.value().base +
                                                  ((bits >> code_bits) & ((1u << extra) - 1)));
    return std::make_pair(value, code_bits + extra);
  }

  void expect_litlen_agrees(std::uint64_t bits) const {
    const std::uint32_t e = fast::look_up(fast->litlen.data(), fast::kLitlenMainBits, bits);
    const Reference r = reference(kLitlenTable, map::kLitlenLengths, bits);
    SCOPED_TRACE(::testing::Message() << "bits " << std::hex << bits);
    if (r.symbol < 0) {
      EXPECT_EQ(fast::kind_of(e), fast::kBad);
    } else if (r.symbol < 256) {
      ASSERT_NE(e & fast::kLiteralBit, 0u) << "symbol " << r.symbol;
      EXPECT_EQ(fast::value_of(e) & 0xFF, static_cast<unsigned>(r.symbol));
      if (fast::kind_of(e) == fast::kLiteral) {
        EXPECT_EQ(fast::total_bits(e), r.bits);
      } else {
        // The second literal: what the reference reads after the first.
        const Reference second = reference(kLitlenTable, map::kLitlenLengths, bits >> r.bits);
        EXPECT_EQ(fast::kind_of(e), fast::kPair);
        EXPECT_EQ(fast::value_of(e) >> 8, static_cast<unsigned>(second.symbol));
        EXPECT_EQ(fast::total_bits(e), r.bits + second.bits);
        EXPECT_LE(fast::total_bits(e), fast::kLitlenMainBits);
      }
    } else if (r.symbol == 256) {
      EXPECT_EQ(fast::kind_of(e), fast::kEnd);
      EXPECT_EQ(fast::total_bits(e), r.bits);
    } else {
      expect_match_value(e, match_length(static_cast<unsigned>(r.symbol)), r.bits, bits);
    }
  }

  void expect_dist_agrees(std::uint64_t bits) const {
    const std::uint32_t e = fast::look_up(fast->dist.data(), fast::kDistMainBits, bits);
    const Reference r = reference(kDistTable, map::kDistLengths, bits);
    SCOPED_TRACE(::testing::Message() << "bits " << std::hex << bits);
    if (r.symbol < 0) {
      EXPECT_EQ(fast::kind_of(e), fast::kBad);
    } else {
      expect_match_value(e, match_distance(static_cast<unsigned>(r.symbol)), r.bits, bits);
    }
  }

  static void expect_match_value(std::uint32_t e, InflateResult<CodedValue> coded,
                                 unsigned code_bits, std::uint64_t bits) {
    const auto want = reference_value(coded, code_bits, bits);
    if (!want) {
      EXPECT_EQ(fast::kind_of(e), fast::kBad);
      return;
    }
    ASSERT_EQ(fast::kind_of(e), fast::kLength);
    EXPECT_EQ(fast::coded_value(e, bits), want->first);
    EXPECT_EQ(fast::total_bits(e), want->second);
  }

  // Every pattern of the first 15 bits, each with random bits behind it for the extra bits.
  void expect_agreement(std::uint32_t seed) const {
    std::mt19937_64 rng(seed);
    for (std::uint64_t p = 0; p < (1u << kMaxCodeLength); ++p) {
      const std::uint64_t bits = p | rng() << kMaxCodeLength;
      expect_litlen_agrees(bits);
      expect_dist_agrees(bits);
      if (::testing::Test::HasFailure()) return;
    }
  }
};

TEST_F(FastTablesAgainstTheSegment, FixedCode) {
  build(fixed_litlen_code().lengths, fixed_distance_code().lengths);
  expect_agreement(1);
}

TEST_F(FastTablesAgainstTheSegment, RandomCompleteCodesWithLongCodes) {
  std::mt19937 rng(7);
  unsigned sub_tables = 0;
  for (unsigned round = 0; round < 12; ++round) {
    const unsigned litlen_count = 257 + rng() % 32;
    const unsigned dist_count = 1 + rng() % 32;
    const unsigned litlen_used = 2 + rng() % (litlen_count - 1);
    const unsigned dist_used = std::min(dist_count, 2 + static_cast<unsigned>(rng() % 31));
    SCOPED_TRACE(::testing::Message() << "round " << round);
    build(random_complete_lengths(litlen_count, litlen_used, rng),
          dist_used < 2 ? std::vector<std::uint8_t>(dist_count, 0)
                        : random_complete_lengths(dist_count, dist_used, rng));
    expect_agreement(round);
    if (HasFailure()) return;
    for (unsigned i = 0; i < (1u << fast::kLitlenMainBits); ++i)
      sub_tables += fast::kind_of(fast->litlen[i]) == fast::kSubTable ? 1u : 0u;
  }
  EXPECT_GT(sub_tables, 0u) << "codes longer than the main table's bits were among them";
}

TEST_F(FastTablesAgainstTheSegment, ALoneDistanceCodeAndNoDistanceCodeAtAll) {
  std::vector<std::uint8_t> lone(30, 0);
  lone[29] = 1;
  std::mt19937 rng(3);
  build(random_complete_lengths(286, 40, rng), lone);
  expect_agreement(2);
  build(random_complete_lengths(257, 257, rng), std::vector<std::uint8_t>(1, 0));
  expect_agreement(3);
}

TEST_F(FastTablesAgainstTheSegment, ShortLiteralCodesArePairedWhereTheyFit) {
  // Literals 'a' to 'p' of 4 bits: two of them fit every 11-bit entry that starts with one.
  std::vector<std::uint8_t> litlen(257, 0);
  for (unsigned c = 'a'; c < 'a' + 15; ++c)
    litlen[c] = 4;
  litlen[256] = 5;
  litlen['z'] = 5;
  build(litlen, std::vector<std::uint8_t>(1, 1));
  unsigned pairs = 0;
  for (unsigned i = 0; i < (1u << fast::kLitlenMainBits); ++i)
    pairs += fast::kind_of(fast->litlen[i]) == fast::kPair ? 1u : 0u;
  EXPECT_GT(pairs, (1u << fast::kLitlenMainBits) / 2);
  expect_agreement(4);
}

}  // namespace
}  // namespace ruo::unpacker::testing
