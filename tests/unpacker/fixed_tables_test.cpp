// The fixed code's set-up for members of many fixed blocks: a copy of the first build.
#include "unpacker/huffman_tables.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "inflate_fixture.hpp"

namespace ruo::unpacker::testing {
namespace {

// Bytes that differ from their neighbours and from one fill to the next.
void scribble(Segment& s, std::uint8_t seed) {
  for (std::uint32_t i = 0; i < map::kSegmentSize; ++i)
    s.write8(static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(i * 31 + seed));
}

std::vector<std::uint8_t> whole(const Segment& s) {
  return {s.bytes().begin(), s.bytes().end()};
}

// Before, every fixed block ran two table builds: 1 MB of empty fixed blocks took seconds.
// The copy must leave every byte of the segment as build_fixed_tables leaves it, whatever the
// segment held before, the scratch and the nodes included.
TEST(FixedTables, ALaterSetUpLeavesTheSegmentExactlyAsARebuildWould) {
  InflateFixture f;
  Segment& s = f.module.segment();
  FixedTables fixed;
  scribble(s, 1);
  fixed.set_up(s);  // the first: a build
  std::vector<std::uint8_t> first = whole(s);
  scribble(s, 1);
  build_fixed_tables(s);
  EXPECT_TRUE(first == whole(s)) << "the first set-up is build_fixed_tables";

  for (std::uint8_t seed : {2, 3, 200}) {
    scribble(s, seed);
    build_fixed_tables(s);
    const std::vector<std::uint8_t> rebuilt = whole(s);
    scribble(s, seed);
    fixed.set_up(s);
    const std::vector<std::uint8_t> copied = whole(s);
    std::size_t differs = 0;
    while (differs < copied.size() && copied[differs] == rebuilt[differs])
      ++differs;
    EXPECT_EQ(differs, copied.size()) << "first difference at offset " << differs;
  }
}

}  // namespace
}  // namespace ruo::unpacker::testing
