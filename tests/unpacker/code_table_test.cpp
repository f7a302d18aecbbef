// The table builder and the table format, on the module's segment.
#include "unpacker/code_table.hpp"

#include <gtest/gtest.h>

#include "deflate_writer.hpp"
#include "inflate_fixture.hpp"
#include "unpacker/huffman_tables.hpp"

namespace ruo::unpacker::testing {
namespace {

struct CodeTableFixture : ::testing::Test {
  InflateFixture f;
  Segment& s = f.module.segment();

  std::int16_t direct(const CodeTable& t, unsigned i) const {
    return static_cast<std::int16_t>(s.read16(static_cast<map::Offset>(t.direct + 2 * i)));
  }
  std::uint16_t nodes_used() const { return s.read16(map::kBuilderCount) / map::kNodeSize; }
  CodeSet build(const std::vector<std::uint8_t>& lengths, const CodeTable& t) {
    std::copy(lengths.begin(), lengths.end(), s.bytes().begin() + map::kLitlenLengths);
    return build_code_table(s, static_cast<std::uint16_t>(lengths.size()), map::kLitlenLengths, t);
  }
  // The symbol that `bits` (the next bit lowest) decode to, and the bits it takes.
  std::pair<int, unsigned> decode(const CodeTable& t, std::uint32_t bits) const {
    const std::int16_t e = direct(t, bits & 0xFF);
    if (e >= 0) return {e, s.read8(static_cast<map::Offset>(map::kLitlenLengths + e))};
    const TreeWalk w = tree_walk(s.bytes().data(), t, e, bits >> 8);
    return {w.symbol, 8 + w.steps};
  }
  static std::uint32_t reversed(std::uint32_t code, unsigned length) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i)
      r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
  }
};

TEST_F(CodeTableFixture, FixedCodeFillsTheDirectTableAndPutsThe9BitLiteralsOneNodeDeep) {
  build_fixed_tables(s);
  const PrefixCode fixed = fixed_litlen_code();
  for (unsigned symbol = 0; symbol < 288; ++symbol) {
    const unsigned length = fixed.lengths[symbol];
    const std::uint32_t bits = reversed(fixed.codes[symbol], length);
    const auto [decoded, taken] = decode(kLitlenTable, bits);
    EXPECT_EQ(decoded, static_cast<int>(symbol));
    EXPECT_EQ(taken, length);
    if (length <= 8) {
      // Every index whose low bits are the code holds the symbol: 2^(8 - length) entries.
      for (unsigned high = 0; high < (1u << (8 - length)); ++high) {
        EXPECT_EQ(direct(kLitlenTable, bits | high << length), static_cast<int>(symbol));
      }
    }
  }
  for (unsigned i = 0; i < 256; ++i)
    EXPECT_NE(direct(kLitlenTable, i), kNoCode);
  // The 112 codes of 9 bits share 56 nodes, the k-th referred to by ~(2k).
  std::vector<std::int16_t> references;
  for (unsigned i = 0; i < 256; ++i) {
    if (direct(kLitlenTable, i) < 0) references.push_back(direct(kLitlenTable, i));
  }
  std::sort(references.begin(), references.end(), std::greater<>());
  ASSERT_EQ(references.size(), 56u);
  for (std::size_t k = 0; k < references.size(); ++k) {
    EXPECT_EQ(references[k], static_cast<std::int16_t>(~(2 * k)));
  }
  // The fixed distance code (5 bits each) was built last: no node at all.
  EXPECT_EQ(nodes_used(), 0u);
  EXPECT_EQ(s.read16(map::kLitlenCount), 288);
  EXPECT_EQ(s.read16(map::kDistCount), 32);
}

TEST_F(CodeTableFixture, FifteenBitCodeIsFoundThroughSevenNodes) {
  // Lengths 1, 2, ..., 14, 15, 15: symbol i has length i + 1.
  std::vector<std::uint8_t> lengths(16);
  for (unsigned i = 0; i < 16; ++i)
    lengths[i] = static_cast<std::uint8_t>(std::min(i + 1, 15u));
  ASSERT_EQ(build(lengths, kLitlenTable), CodeSet::complete);
  const PrefixCode code(lengths);
  for (unsigned symbol = 0; symbol < 16; ++symbol) {
    const auto [decoded, taken] =
        decode(kLitlenTable, reversed(code.codes[symbol], lengths[symbol]));
    EXPECT_EQ(decoded, static_cast<int>(symbol));
    EXPECT_EQ(taken, lengths[symbol]);
  }
  // One chain of nodes below the one direct entry that all long codes share: 7 nodes.
  EXPECT_EQ(nodes_used(), 7u);
}

TEST_F(CodeTableFixture, SingleOneBitCodeFillsHalfTheTableAndLeavesTheRestWithoutCode) {
  ASSERT_EQ(build({0, 0, 0, 1}, kDistTable), CodeSet::single);
  for (unsigned i = 0; i < 256; ++i)
    EXPECT_EQ(direct(kDistTable, i), i % 2 == 0 ? 3 : kNoCode);
}

struct SetCase {
  const char* name;
  std::vector<std::uint8_t> lengths;
  CodeSet set;
};

TEST_F(CodeTableFixture, SetsOfLengthsAreTakenOnlyWhenTheyMakeAPrefixCodeThatCanBeUsed) {
  const SetCase cases[] = {
      {"two of one bit", {1, 1}, CodeSet::complete},
      {"one, two, two", {2, 1, 2}, CodeSet::complete},
      {"a lone code of one bit", {0, 1}, CodeSet::single},
      {"no code", {0, 0, 0}, CodeSet::empty},
      {"three of one bit", {1, 1, 1}, CodeSet::over_subscribed},
      {"a lone code of two bits", {2, 0}, CodeSet::incomplete},
      {"a gap among long codes", {1, 2, 4, 4, 4}, CodeSet::incomplete},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.lengths, kLitlenTable), c.set);
  }
}

}  // namespace
}  // namespace ruo::unpacker::testing
