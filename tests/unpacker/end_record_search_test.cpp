/*
 * Checks the backward search for an archive's end record at two levels. The table-driven cases and
 * the long-comment test run the whole unpacker on a built archive, then compare the logged reads;
 * the table cases also check the result word left in the segment. Each record carries its own
 * directory offset, so the read that follows the search reveals which record won. The signature
 * cases call the scan directly on a hand-filled segment, which pins down its bounds without any
 * archive reads.
 */
#include "unpacker/end_record_search.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "case_name.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker_rig.hpp"

namespace ruo::unpacker {
namespace {

using test::Bytes;
using test::end_record;
using test::UnpackerRig;
using Read = UnpackerRig::Read;

// Filler that holds no 'P', so no signature but the ones a case places.
Bytes junk(std::size_t n) {
  return Bytes(n, 0x2E);
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Cuts a 22-byte record short at the archive's end. The directory offset occupies bytes 16 to 19,
// so a cut to 20 or 21 bytes still leaves the name whole.
Bytes first(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}
// An end record of an empty directory whose directory offset names it: the walk's seek to that
// offset after the search tells which record the search took.
Bytes record(std::uint32_t name, std::string_view comment = {}) {
  return end_record(0, 0, name, comment);
}
std::string text(std::size_t n) {
  return std::string(n, 'c');
}

struct SearchCase {
  const char* what;
  Bytes archive;
  std::vector<Read> search_reads;
  std::optional<std::uint32_t> taken;  // the directory offset of the record taken
  // Equals the record's archive offset minus the offset of the last block read: a record at 8000
  // with the block at 3936 stands at 4064.
  std::uint16_t place = 0;             // where it stands in the block buffer
  friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }
};

// The comment's own bytes may hold the signature: a record's worth of them, 2 bytes into it.
std::string comment_holding_a_record(std::size_t n, std::size_t at, std::uint32_t name) {
  // `at` plus 22 must not exceed `n`, or the copy below would write past the string.
  std::string c = text(n);
  const Bytes fake = record(name);
  std::copy(fake.begin(), fake.end(), c.begin() + static_cast<std::ptrdiff_t>(at));
  return c;
}

// Blocks run from the end backwards, and neighbours share 22 bytes so that a record split by one
// block's start lies whole in the next. With 12,106 bytes the first block starts at 8010 and cuts
// the record at 8000; the next starts at 8010 - 4074 = 3936 and holds it. A signature whose record
// does not reach the archive's end is only a fallback: the search goes on to the start, then reads
// that block again if another has replaced it, as with 925, 0, 925.
std::vector<SearchCase> search_cases() {
  return {
      {"empty archive", {}, {{0, 0}}, {}},
      {"no comment in a short archive", junk(100) + record(7001), {{0, 122}}, 7001, 100},
      {"no comment at block offset L minus 22",
       junk(5000) + record(7002),
       {{926, 4096}},
       7002,
       4074},
      {"comment of 4074 bytes in the first block",
       junk(3000) + record(7003, text(4074)),
       {{3000, 4096}},
       7003,
       0},
      {"comment of 4075 bytes in the shortened second block",
       junk(3000) + record(7004, text(4075)),
       {{3001, 4096}, {0, 3023}},
       7004,
       3000},
      {"comment of 4075 bytes in a whole second block",
       junk(8000) + record(7005, text(4075)),
       {{8001, 4096}, {3927, 4096}},
       7005,
       4073},
      {"signature 21 bytes before the end",
       junk(200) + first(record(7006), 21),
       {{0, 221}},
       7006,
       200},
      {"signature 21 bytes before the end of a long archive",
       junk(5000) + first(record(7007), 21),
       {{925, 4096}, {0, 947}, {925, 4096}},
       7007,
       4075},
      {"signature 20 bytes before the end is not looked at",
       junk(200) + first(record(7008), 20),
       {{0, 220}},
       {}},
      {"signature inside the comment",
       junk(100) + record(7009, comment_holding_a_record(40, 2, 9)),
       {{0, 162}},
       7009,
       100},
      {"signature inside a long comment, in a later block",
       junk(100) + record(7010, comment_holding_a_record(6000, 5900, 9)),
       {{2026, 4096}, {0, 2048}},
       7010,
       100},
      {"record across two blocks",
       junk(8000) + record(7011, text(4084)),
       {{8010, 4096}, {3936, 4096}},
       7011,
       4064},
      {"archive of 20 bytes", first(record(7012), 20), {{0, 20}}, {}},
      {"archive of 21 bytes", first(record(7013), 21), {{0, 21}}, 7013, 0},
      {"archive of 4096 bytes", junk(4074) + record(7014), {{0, 4096}}, 7014, 4074},
      {"archive of 4097 bytes without a record", junk(4097), {{1, 4096}, {0, 23}}, {}},
      {"archive of 4097 bytes with the record at 0",
       record(7015, text(4075)),
       {{1, 4096}, {0, 23}},
       7015,
       0},
      {"bytes after the archive", junk(100) + record(7016) + junk(50), {{0, 172}}, 7016, 100},
  };
}

class EndRecordSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(EndRecordSearch, ReadsTheBlocksFromTheEndAndTakesTheRecordReachingTheEnd) {
  const SearchCase& c = GetParam();
  UnpackerRig rig;
  rig.set_archive(c.archive);
  rig.run();
  std::vector<Read> expected = c.search_reads;
  if (c.taken) expected.push_back({*c.taken, 0});  // the directory, of 0 bytes
  // Compares order as well as offsets and sizes, so an extra or repeated read fails the case too.
  EXPECT_EQ(rig.reads(), expected);
  const std::uint16_t result = rig.segment().read16(map::kSearchResult);
  if (c.taken) {
    // The result is a segment offset into the block buffer, not an archive offset; 0 stands for no
    // record.
    EXPECT_EQ(result, map::kInflateWindow + c.place);
  } else {
    EXPECT_EQ(result, 0);
  }
  EXPECT_TRUE(rig.created.empty());
}

// The prefix names this suite Walk/EndRecordSearch, which keeps it apart from the plain test
// below.
INSTANTIATE_TEST_SUITE_P(Walk, EndRecordSearch, ::testing::ValuesIn(search_cases()),
                         test::CaseName());

TEST(EndRecordSearch, ARecordBehindTheLongestCommentIsNotLookedFor) {
  // The last place holds a record that does not reach the end; a reaching one would have to start
  // within 65,557 bytes of the end, so the search stops there and takes the last place.
  UnpackerRig rig;
  // The size is 22 + 80,000 + 22 + 10 = 80,054 bytes, so the first read is at 80,054 - 4096 =
  // 75,958. Sixteen steps of 4074 lead to 10,774, the first block start at or below 80,054 -
  // 65,557 = 14,497. Record 7101 ends 10 bytes short of the end, and 7100 at offset 0 is never
  // reached.
  rig.set_archive(record(7100) + junk(80'000) + record(7101) + junk(10));
  rig.run();
  std::vector<Read> reads = rig.reads();
  // Must stop the test on failure, since the lines below index up to 18.
  ASSERT_EQ(reads.size(), 19u) << "17 blocks, one read again, the directory";
  EXPECT_EQ(reads[0], (Read{75'958, 4096})) << "the last block";
  EXPECT_EQ(reads[16], (Read{10'774, 4096})) << "the first block that reaches 65,557 back";
  EXPECT_EQ(reads[17], (Read{75'958, 4096})) << "the last place's block, read again";
  EXPECT_EQ(reads[18], (Read{7101, 0})) << "the directory of the last place";
}

struct SignatureCase {
  const char* what;
  std::uint16_t count;
  std::vector<std::uint16_t> places;
  std::uint16_t found;  // the place found, or 0xFFFF for none
  friend void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.what; }
};

class FindLastSignature : public ::testing::TestWithParam<SignatureCase> {};

// `count` bounds where a signature may start, not where it ends: with count 100 the last start is
// 97, and its four bytes run through place 100. Counts below 3 leave no place at all; the cases
// for 2 and 0 still put a signature at place 0, so a subtraction that wrapped below zero could
// show up as a hit.
TEST_P(FindLastSignature, LooksAtPlaces0ToCountMinus3) {
  const SignatureCase& c = GetParam();
  platform::Memory memory(0);
  Segment segment(memory, 0x2000);
  constexpr std::uint16_t kPattern = 0x0100;
  constexpr std::uint16_t kBlock = 0x1000;
  const Bytes signature = {0x50, 0x4B, 0x05, 0x06};
  std::copy(signature.begin(), signature.end(), segment.bytes().begin() + kPattern);
  for (const std::uint16_t p : c.places) {
    std::copy(signature.begin(), signature.end(), segment.bytes().begin() + kBlock + p);
  }
  // 0 can mean "none" because the block starts at 0x1000, so even a hit at place 0 gives a nonzero
  // offset.
  const std::uint16_t expected = c.found == 0xFFFF ? 0 : kBlock + c.found;
  EXPECT_EQ(find_last_signature(segment, kPattern, kBlock, c.count), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, FindLastSignature,
    ::testing::Values(SignatureCase{"none", 100, {}, 0xFFFF},
                      SignatureCase{"the last of several", 100, {3, 40, 60}, 60},
                      SignatureCase{"at count minus 3", 100, {97}, 97},
                      SignatureCase{"at count minus 2 not looked at", 100, {98}, 0xFFFF},
                      SignatureCase{"count 3 looks at place 0", 3, {0}, 0},
                      SignatureCase{"count 2 looks at nothing", 2, {0}, 0xFFFF},
                      SignatureCase{"count 0 looks at nothing", 0, {0}, 0xFFFF}),
    test::CaseName());

}  // namespace
}  // namespace ruo::unpacker
