// Where ruo-unzip takes each member to lie: the entries the walk extracts, the overlap test and
// the member a read is held to.
#include "unzip/member_extents.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "zip_builder.hpp"

namespace ruo::app {
namespace {

using test::Bytes;
using test::ZipBuilder;

// The central directory of a built archive: the bytes between the last member and the end record.
Bytes directory_of(const Bytes& archive) {
  const std::size_t record = archive.size() - 22;
  const std::size_t offset = archive[record + 16] | archive[record + 17] << 8;
  return Bytes(archive.begin() + static_cast<std::ptrdiff_t>(offset),
               archive.begin() + static_cast<std::ptrdiff_t>(record));
}

TEST(WalkedEntries, FollowTheWalkCountEndAndSkippedNames) {
  ZipBuilder zip;
  zip.add({.name = "a", .data = test::bytes("1")});
  zip.add({.name = std::string(1'088, 'n'), .data = test::bytes("2")});
  zip.add({.name = "c", .data = test::bytes("333")});
  const Bytes directory = directory_of(zip.build());

  std::vector<WalkedEntry> e = walked_entries(directory, 3);
  ASSERT_EQ(e.size(), 2u) << "a name of 1,088 bytes does not fit the member-name buffer";
  EXPECT_EQ(e[0].name, "a");
  EXPECT_EQ(e[0].local_header, 0u);
  EXPECT_EQ(e[0].compressed_size, 1u);
  EXPECT_EQ(e[1].name, "c");
  EXPECT_EQ(e[1].compressed_size, 3u);

  EXPECT_EQ(walked_entries(directory, 1).size(), 1u) << "no more than the count";
  EXPECT_EQ(walked_entries(directory, 65'535).size(), 2u) << "not past the bytes read";
  const Bytes cut(directory.begin(), directory.end() - 1);
  EXPECT_EQ(walked_entries(cut, 3).size(), 1u) << "an entry not wholly read ends the walk";
}

TEST(LocalHeaderLength, CountsNameAndExtraOfAHeaderWithItsSignature) {
  ZipBuilder zip;
  zip.add({.name = "abc", .data = test::bytes("x"), .local_extra = Bytes(7, 0)});
  const Bytes archive = zip.build();
  EXPECT_EQ(local_header_length({archive.data(), 30}), 30u + 3 + 7);
  EXPECT_EQ(local_header_length({archive.data(), 29}), std::nullopt) << "short";
  Bytes bad = archive;
  bad[3] = 0;
  EXPECT_EQ(local_header_length({bad.data(), 30}), std::nullopt) << "no signature";
}

struct OverlapCase {
  const char* what;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // named m0, m1, ... in order
  std::uint64_t directory_begin, directory_end;
  std::optional<std::string> why;
};

class Overlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(Overlap, IsFoundBetweenMembersAndWithTheDirectory) {
  const char* const names[] = {"m0", "m1", "m2"};
  MemberExtents extents;
  for (std::size_t i = 0; i < GetParam().extents.size(); ++i) {
    extents.add(names[i], GetParam().extents[i].first, GetParam().extents[i].second);
  }
  EXPECT_EQ(extents.overlap(GetParam().directory_begin, GetParam().directory_end), GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Extents, Overlap,
    ::testing::Values(
        OverlapCase{"members back to back", {{0, 40}, {40, 90}}, 90, 200, std::nullopt},
        OverlapCase{"members in any order", {{40, 90}, {0, 40}}, 90, 200, std::nullopt},
        OverlapCase{"gaps between members", {{10, 40}, {60, 90}}, 100, 200, std::nullopt},
        OverlapCase{
            "one shared byte", {{0, 41}, {40, 90}}, 90, 200, "entries 'm0' and 'm1' overlap"},
        OverlapCase{
            "the same local header", {{0, 40}, {0, 40}}, 90, 200, "entries 'm0' and 'm1' overlap"},
        OverlapCase{"a member inside another",
                    {{0, 100}, {60, 70}},
                    100,
                    200,
                    "entries 'm0' and 'm1' overlap"},
        OverlapCase{"a member into the directory",
                    {{0, 91}},
                    90,
                    200,
                    "entry 'm0' overlaps the central directory"},
        OverlapCase{"a member after the directory", {{300, 340}}, 90, 200, std::nullopt}),
    test::CaseName());

// Members m0 [0, 40), m1 [40, 40 + 30) whose data begins at its very end (no data), m2 [70, 100).
TEST(MemberExtents, HoldReadsToTheMemberWhoseLocalHeaderWasSoughtLast) {
  MemberExtents extents;
  extents.add("m0", 0, 40);
  extents.add("m1", 40, 70);
  extents.add("m2", 70, 100);
  ExtentCursor cursor(extents);

  EXPECT_EQ(cursor.clip(0, 2048), 2048) << "nothing selected before the first seek";
  cursor.seek(0);
  EXPECT_EQ(cursor.clip(0, 30), 30);
  cursor.seek(34);  // m0's data
  EXPECT_EQ(cursor.clip(34, 2048), 6);
  EXPECT_EQ(cursor.clip(40, 2048), 0) << "not on into the next member's bytes";

  cursor.seek(40);  // m1's local header: m0's end, m1's start
  EXPECT_EQ(cursor.clip(40, 30), 30) << "a local header selects its own member";
  cursor.seek(70);  // m1's data, at its end and at m2's start
  EXPECT_EQ(cursor.clip(70, 2048), 0) << "a member without data reads nothing of the next";

  cursor.seek(70);  // m2's local header sought again
  cursor.seek(85);
  EXPECT_EQ(cursor.clip(85, 2048), 15);
  cursor.seek(500);  // outside every member
  EXPECT_EQ(cursor.clip(500, 2048), 2048);
}

// Readers on several threads share one table: each cursor keeps its own selection.
TEST(MemberExtents, ShareOneTableBetweenCursorsThatSelectApart) {
  MemberExtents extents;
  extents.add("m0", 0, 40);
  extents.add("m1", 40, 100);
  ExtentCursor first(extents), second(extents);
  first.seek(0);
  second.seek(40);
  first.seek(34);
  EXPECT_EQ(first.clip(34, 2048), 6);
  EXPECT_EQ(second.clip(40, 2048), 60) << "the other cursor's seek changed nothing here";
  second.seek(500);
  EXPECT_EQ(first.clip(36, 2048), 4);
  EXPECT_EQ(second.clip(500, 2048), 2048);
}

}  // namespace
}  // namespace ruo::app
