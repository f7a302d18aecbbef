/*
 * Builds small zip archives in memory, has the module walk each one through UnpackerRig, and
 * checks what the rig's file service recorded: the names created, the text on the message channel,
 * the reads and writes, and the bytes in the OutputBuffer. An archive must be set before the run,
 * which clears the records and starts at position 0. The OutputBuffer shows one member at a time,
 * so tests of several members look at the last or catch an earlier one through `on_request`. The
 * later tests also compare memory before and after the run, to show that nothing outside the
 * permitted ranges changed.
 */
#include "unpacker/zip_walk.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "unpacker/crc_mismatch_report.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker_rig.hpp"

namespace ruo::unpacker {
namespace {

using test::Bytes;
using test::bytes;
using test::MemorySnapshot;
using test::pattern_bytes;
using test::UnpackerRig;
using test::ZipBuilder;
using test::ZipMember;
using Read = UnpackerRig::Read;

const std::string kReport(kCrcMismatchReport);

// Function 40h also carries names and reports to the message handle, so the filter on the output
// handle leaves only the pieces of member data.
std::vector<std::uint16_t> write_counts(const UnpackerRig& rig) {
  std::vector<std::uint16_t> counts;
  for (const host::TracedRequest& r : rig.requests) {
    if (r.ah == 0x40 && r.bx == host::kOutputHandle) counts.push_back(r.cx);
  }
  return counts;
}

int count_requests(const UnpackerRig& rig, std::uint8_t ah) {
  int n = 0;
  for (const host::TracedRequest& r : rig.requests)
    n += r.ah == ah;
  return n;
}

TEST(ZipWalk, ExtractsInTheOrderOfTheCentralDirectory) {
  UnpackerRig rig;
  rig.set_archive(ZipBuilder{}
                      .add({.name = "first.txt", .data = bytes("one")})
                      .add({.name = "second.txt", .data = bytes("two two")})
                      .directory_reversed()
                      .build());
  rig.run();
  EXPECT_EQ(rig.created, (std::vector<std::string>{"second.txt", "first.txt"}));
  EXPECT_EQ(rig.messages, "second.txtfirst.txt") << "names before the data, no line end";
  // run() rewinds the write pointer only once, before the launch, so "one" standing alone shows
  // that the second create started the output over.
  EXPECT_EQ(rig.output(), bytes("one")) << "the OutputBuffer holds the last member extracted";
  EXPECT_EQ(count_requests(rig, 0x3E), 2) << "each member closed";
}

struct NameCase {
  const char* what;
  std::string member;
  std::string output;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }
};

class OutputNames : public ::testing::TestWithParam<NameCase> {};

// Only '/' separates. For "dir/" nothing follows it, yet the member is still created, under an
// empty name, and its data still extracted.
TEST_P(OutputNames, AreWhatFollowsTheLastSlash) {
  const NameCase& c = GetParam();
  UnpackerRig rig;
  rig.set_archive(ZipBuilder{}.add({.name = c.member, .data = bytes("x")}).build());
  rig.run();
  EXPECT_EQ(rig.created, std::vector<std::string>{c.output});
  EXPECT_EQ(rig.output(), bytes("x"));
}

INSTANTIATE_TEST_SUITE_P(Walk, OutputNames,
                         ::testing::Values(NameCase{"path", "a/b/c.dat", "c.dat"},
                                           NameCase{"no slash", "plain.txt", "plain.txt"},
                                           NameCase{"backslashes are bytes", "a\\b", "a\\b"},
                                           NameCase{"colon is a byte", "c:x", "c:x"},
                                           NameCase{"leading slash", "/top", "top"},
                                           NameCase{"directory", "dir/", ""}),
                         test::CaseName());

TEST(ZipWalk, CopiesAStoredMemberIn39778BytePieces) {
  const Bytes data = pattern_bytes(39'779);
  UnpackerRig rig;
  rig.set_archive(ZipBuilder{}.add({.name = "big.bin", .data = data}).build());
  rig.run();
  const std::uint32_t at = 30 + 7;  // behind the local header and the name
  const std::vector<Read> reads = rig.reads();
  // Guards the iterator arithmetic below. Only the last three reads are compared, because the
  // reads before them fetch the directory and headers.
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(std::vector<Read>(reads.end() - 3, reads.end()),
            (std::vector<Read>{{at, 39'778}, {at + 39'778, 1}, {at + 39'779, 0}}));
  // The copy ends with a read of 0 bytes, at 37 + 39,779 = 39,816, and that read leads to no
  // write.
  EXPECT_EQ(write_counts(rig), (std::vector<std::uint16_t>{39'778, 1}));
  EXPECT_EQ(rig.output(), data);
  EXPECT_EQ(rig.messages, "big.bin");
}

TEST(ZipWalk, AnEmptyStoredMemberReadsNothingWritesNothingAndMatchesCrcZero) {
  UnpackerRig rig;
  rig.set_archive(ZipBuilder{}.add({.name = "empty", .data = {}}).build());
  rig.run();
  // Even with no data the copy makes its one closing read, of 0 bytes at offset 35, just behind
  // the header and the 5-byte name.
  EXPECT_EQ(rig.reads().back(), (Read{30 + 5, 0}));
  EXPECT_TRUE(write_counts(rig).empty());
  EXPECT_EQ(rig.messages, "empty");
}

TEST(ZipWalk, ReportsACrcMismatchAndGoesOn) {
  UnpackerRig rig;
  rig.set_archive(ZipBuilder{}
                      .add({.name = "bad.bin", .data = bytes("damaged"), .crc = 0x12345678})
                      .add({.name = "good.bin", .data = bytes("fine")})
                      .build());
  rig.run();
  // The report follows the name of its own member and stands before the next name, so the mismatch
  // is reported before the walk moves on.
  EXPECT_EQ(rig.messages, "bad.bin" + kReport + "good.bin");
  EXPECT_EQ(rig.created, (std::vector<std::string>{"bad.bin", "good.bin"}));
  EXPECT_EQ(rig.output(), bytes("fine"));
}

// The tested values split as if the method minus 1 were a signed 16-bit number: 0 gives -1 and
// 0x8001 gives -32,768, both copied, while 0x8000 gives 32,767 and is inflated. The same ten bytes
// serve both paths: copied they come out unchanged, inflated they would be the five of "hello".
TEST(ZipWalk, ChoosesTheStoredCopyOrTheInflaterByMethodRange) {
  // A deflate stream of one final stored block holding "hello".
  const Bytes data = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
  for (const std::uint16_t method : {0, 0x8001, 0xFFFF}) {
    UnpackerRig rig;
    rig.set_archive(ZipBuilder{}.add({.name = "m", .data = data, .method = method}).build());
    rig.run();
    EXPECT_EQ(rig.output(), data) << "method " << method << " is copied";
  }
  for (const std::uint16_t method : {1, 6, 8, 12, 0x8000}) {
    UnpackerRig rig;
    rig.set_archive(ZipBuilder{}.add({.name = "m", .data = data, .method = method}).build());
    rig.run();
    // Rules out a skipped member, whose empty output would also differ from the data.
    EXPECT_EQ(rig.created.size(), 1u);
    EXPECT_NE(rig.output(), data) << "method " << method << " goes to the inflater";
  }
}

// Before, the data was looked for past the central entry's extra field, not the local header's.
TEST(ZipWalk, FindsTheDataBehindTheLocalHeadersOwnExtraField) {
  // The first member's data starts at 30 + 10 + 28 = 68; going by the central extra field would
  // give 64, four bytes early. The second has no local extra field, so the same mistake would
  // start 36 bytes late.
  const Bytes data = pattern_bytes(1000);
  UnpackerRig rig;
  rig.set_archive(ZipBuilder{}
                      .add({.name = "debian.bin",
                            .data = data,
                            .local_extra = pattern_bytes(28, 1),
                            .central_extra = pattern_bytes(24, 2)})
                      .add({.name = "other.bin",
                            .data = pattern_bytes(1000, 9),
                            .central_extra = pattern_bytes(36, 3)})
                      .build());
  Bytes first_output;
  // The second create starts the output over, so the first member must be copied out at its close
  // request. The test for empty keeps the second close from replacing it.
  rig.on_request = [&](const host::TracedRequest& r) {
    if (r.ah == 0x3E && first_output.empty()) first_output = rig.output();
  };
  rig.run();
  EXPECT_EQ(first_output, data) << "28 local extra bytes, 24 central";
  EXPECT_EQ(rig.output(), pattern_bytes(1000, 9)) << "none locally, 36 central";
  EXPECT_EQ(rig.messages, "debian.binother.bin") << "both CRCs match";
}

TEST(ZipWalk, SkipsAMemberWhoseLocalHeaderIsMissing) {
  UnpackerRig rig;
  rig.set_archive(ZipBuilder{}
                      .add({.name = "lost", .data = bytes("aaaa"), .bad_local_signature = true})
                      .add({.name = "kept", .data = bytes("bbbb")})
                      .build());
  rig.run();
  // No create request is made for the skipped member, so not even an empty output of that name
  // appears.
  EXPECT_EQ(rig.created, std::vector<std::string>{"kept"});
  EXPECT_EQ(rig.output(), bytes("bbbb"));
}

TEST(ZipWalk, ADirectoryOfNoEntriesCreatesNothing) {
  UnpackerRig rig;
  rig.set_archive(ZipBuilder{}.build());
  rig.run();
  EXPECT_TRUE(rig.created.empty());
  EXPECT_EQ(rig.reads().back(), (Read{0, 0})) << "the empty directory at offset 0";
}

// --- A damaged or hostile archive ---------------------------------------------------------------
// Whatever the archive holds, the unpacker writes only its own segment and the service only the
// OutputBuffer (and the register block through which they talk).

struct Hostile : ::testing::Test {
  UnpackerRig rig;
  // Empty until run() fills it; changed_outside() dereferences it unchecked and so may only be
  // called after run().
  std::optional<MemorySnapshot> before;

  void run(const Bytes& archive) {
    rig.set_archive(archive);
    // Taken after the archive is placed, or the archive's own bytes would count as changes.
    before.emplace(rig.machine().memory());
    rig.run();
  }
  // Gives the address rather than a yes or no, so that a failed comparison prints where the first
  // stray write landed. The ranges are half-open.
  std::optional<platform::LinearAddress> changed_outside() const {
    const platform::LinearAddress segment = rig.segment_linear();
    const platform::LinearAddress block = 0x10000 + host::kRegisterBlockOffset;
    return before->changed_outside({{segment, segment + 0x10000},
                                    {rig.output_linear(), rig.output_linear() + 300'000},
                                    {block, block + host::RealModeRegisters::kSize}});
  }
};

// Before, the service wrote on past the OutputBuffer into whatever memory followed it.
TEST_F(Hostile, AMemberLongerThanTheOutputBufferKeepsItsFirst300000Bytes) {
  const Bytes data = pattern_bytes(310'000);
  run(ZipBuilder{}.add({.name = "huge", .data = data}).build());
  // The first 300,000 bytes stay and the last 10,000 are dropped; the output neither wraps round
  // nor starts again.
  EXPECT_EQ(rig.output(), Bytes(data.begin(), data.begin() + 300'000));
  EXPECT_EQ(changed_outside(), std::nullopt);
}

// Before, a directory size up to 65,535 read past the segment's end into the memory behind it.
TEST_F(Hostile, ADirectoryLargerThanItsBufferReadsWhatTheBufferHolds) {
  // The long archive comment puts real bytes behind the directory, so that a read of the full
  // buffer size can be answered in full.
  run(ZipBuilder{}
          .add({.name = "a", .data = bytes("data")})
          .directory_size(0xFFFF)
          .archive_comment(std::string(30'000, 'z'))
          .build());
  bool read_whole_buffer = false;
  for (const host::TracedRequest& r : rig.requests) {
    // Looks for a read into the directory buffer that asked for exactly the buffer's size, not
    // 65,535, and got all of it.
    read_whole_buffer = read_whole_buffer || (r.ah == 0x3F && r.dx == map::kDirectoryBuffer &&
                                              r.cx == map::kDirectoryBufferSize && r.ax == r.cx);
  }
  EXPECT_TRUE(read_whole_buffer);
  EXPECT_EQ(rig.output(), bytes("data"));
  EXPECT_EQ(changed_outside(), std::nullopt);
}

// Before, the walk parsed whatever lay behind the directory, up to and past the segment's end.
TEST_F(Hostile, AnEntryCountLargerThanTheDirectoryEndsTheWalkAfterTheLastEntry) {
  run(ZipBuilder{}
          .add({.name = "a", .data = bytes("1")})
          .add({.name = "b", .data = bytes("2")})
          .entry_count(0xFFFF)
          .build());
  // Both real entries are still extracted: the walk stops where the directory's bytes end, not at
  // the first sign of a wrong count.
  EXPECT_EQ(rig.created, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(changed_outside(), std::nullopt);
}

TEST_F(Hostile, AnEntryReachingPastTheBytesReadEndsTheWalk) {
  ZipMember long_comment{.name = "c", .data = bytes("3")};
  long_comment.comment = "short";
  Bytes archive = ZipBuilder{}
                      .add({.name = "a", .data = bytes("1")})
                      .add(long_comment)
                      .add({.name = "d", .data = bytes("4")})
                      .build();
  // The second entry's comment length claims 60,000 bytes.
  const std::size_t second_entry = (30 + 1 + 1) * 3 + 46 + 1;
  // The offset is three local members of 32 bytes and one central entry of 47, so 143. Finding the
  // 'P' of a signature there confirms the sum before the length at +32 is patched.
  ASSERT_EQ(archive[second_entry], 0x50);
  test::set16(archive, second_entry + 32, 60'000);
  run(archive);
  // "d" is not extracted although its entry is intact, since it can be reached only by stepping
  // over the one before it.
  EXPECT_EQ(rig.created, std::vector<std::string>{"a"});
  EXPECT_EQ(changed_outside(), std::nullopt);
}

// Before, a name of 1,088 bytes or more overran the member-name buffer into the variables behind.
TEST_F(Hostile, ANameTooLongForItsBufferSkipsTheEntry) {
  // With its terminating zero this name takes 1,088 bytes, the longest that fits. It comes last to
  // show that the walk goes on after both skipped entries.
  const std::string longest(1'087, 'n');
  run(ZipBuilder{}
          .add({.name = std::string(1'088, 'm'), .data = bytes("1")})
          .add({.name = std::string(4'000, 'x'), .data = bytes("2")})
          .add({.name = longest, .data = bytes("3")})
          .build());
  EXPECT_EQ(rig.created, std::vector<std::string>{longest});
  EXPECT_EQ(rig.output(), bytes("3"));
  EXPECT_EQ(changed_outside(), std::nullopt);
}

// A name that is too long but lies within the directory skips one entry; here the length points
// past the directory, which leaves no next entry to step to, so the walk ends.
TEST_F(Hostile, ANameLengthPastTheDirectoryEndsTheWalk) {
  run(ZipBuilder{}
          .add({.name = "a", .data = bytes("1")})
          .add({.name = "b", .data = bytes("2"), .central_name_length = 0xFFFF})
          .build());
  EXPECT_EQ(rig.created, std::vector<std::string>{"a"});
  EXPECT_EQ(changed_outside(), std::nullopt);
}

}  // namespace
}  // namespace ruo::unpacker
