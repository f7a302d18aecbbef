// ruo-unzip against archives made to hurt: zip bombs of overlapping entries, and member names and
// links that try to reach outside the output directory.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"
#include "support/zlib_deflate.hpp"
#include "zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using ruo::test::Bytes;
using ruo::test::ProcessResult;
using ruo::test::put;
using ruo::test::put16;
using ruo::test::put32;
using ruo::test::put8;
using ruo::test::TempDirectory;
using ruo::test::ZipBuilder;
using ruo::test::ZipMember;

constexpr std::uint16_t kDeflated = 8;
constexpr std::size_t kKernelSize = 1 << 20;  // what the shared stream expands to

Bytes raw_deflate(const Bytes& data) {
  return ::ruo::test::zlib_deflate(data, 9, 9);
}

// The bomb of overlapping entries: member i's data is a non-final stored block that quotes the
// local header of member i + 1, so every member's stream runs on through all later headers into
// one shared kernel that expands to 1 MB. With `honest_sizes` each central entry gives the size
// of its whole stream (so the members' bytes overlap); otherwise only its own quoting block (so
// they do not, and only a decoder that reads past a member's size expands the kernel).
Bytes overlapping_stream_bomb(int members, bool honest_sizes) {
  const Bytes kernel = raw_deflate(Bytes(kKernelSize, 0));
  const auto name = [](int i) {
    std::string n = std::to_string(100 + i);
    n.insert(n.begin(), 'm');
    return n;
  };
  constexpr std::uint32_t kQuoteLength = 5;  // header byte, LEN, NLEN
  const auto local_header_length = [&](int i) {
    return static_cast<std::uint16_t>(30 + name(i).size());
  };
  // Each member claims the kernel's bytes, so only the one that holds the kernel matches its CRC.
  const std::uint32_t crc = ruo::test::crc32_of(Bytes(kKernelSize, 0));
  Bytes out;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> data_starts;
  for (int i = 0; i < members; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put32(out, 0x04034B50);
    for (std::uint16_t v :
         {std::uint16_t{20}, std::uint16_t{0}, kDeflated, std::uint16_t{0}, std::uint16_t{0}})
      put16(out, v);
    put32(out, crc);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(kKernelSize));
    put16(out, static_cast<std::uint16_t>(name(i).size()));
    put16(out, 0);
    put(out, name(i));
    data_starts.push_back(static_cast<std::uint32_t>(out.size()));
    if (i + 1 < members) {
      const std::uint16_t quoted = local_header_length(i + 1);
      put8(out, 0x00);  // BFINAL 0, BTYPE 00, then the byte boundary
      put16(out, quoted);
      put16(out, static_cast<std::uint16_t>(~quoted));
    } else {
      put(out, kernel);
    }
  }
  const auto kernel_end = static_cast<std::uint32_t>(out.size());
  const auto directory = kernel_end;
  for (int i = 0; i < members; ++i) {
    const std::uint32_t size =
        honest_sizes || i + 1 == members ? kernel_end - data_starts[i] : kQuoteLength;
    put32(out, 0x02014B50);
    for (std::uint16_t v : {std::uint16_t{0x031E}, std::uint16_t{20}, std::uint16_t{0}, kDeflated,
                            std::uint16_t{0}, std::uint16_t{0}})
      put16(out, v);
    put32(out, crc);
    put32(out, size);
    put32(out, static_cast<std::uint32_t>(kKernelSize));
    put16(out, static_cast<std::uint16_t>(name(i).size()));
    for (int k = 0; k < 4; ++k)
      put16(out, 0);
    put32(out, 0);
    put32(out, offsets[i]);
    put(out, name(i));
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  put(out, ruo::test::end_record(static_cast<std::uint16_t>(members), directory_size, directory));
  return out;
}

// One stored member named by `copies` central entries, all at its local header.
Bytes shared_stored_member(int copies) {
  ZipBuilder zip;
  zip.add({.name = "m0", .data = ruo::test::pattern_bytes(20'000)});
  Bytes archive = zip.build();
  const std::size_t entry_at = archive.size() - 22 - (46 + 2);
  const Bytes entry(archive.begin() + static_cast<std::ptrdiff_t>(entry_at), archive.end() - 22);
  archive.resize(entry_at);
  for (int i = 0; i < copies; ++i) {
    Bytes e = entry;
    e[46 + 1] = static_cast<std::uint8_t>('A' + i % 26);  // a name of its own: "mA", "mB", ...
    put(archive, e);
  }
  put(archive, ruo::test::end_record(static_cast<std::uint16_t>(copies),
                                     static_cast<std::uint32_t>(copies * entry.size()),
                                     static_cast<std::uint32_t>(entry_at)));
  return archive;
}

// A stored member whose compressed size reaches into the central directory behind it.
Bytes member_over_directory() {
  ZipBuilder zip;
  zip.add({.name = "over", .data = ruo::test::bytes("data"), .compressed_size = 30});
  return zip.build();
}

struct RuoUnzipHostile : ::testing::Test {
  TempDirectory root;  // holds the archive, a file outside the output directory and "out"

  ProcessResult unzip(const Bytes& archive) {
    root.write("a.zip", archive);
    return ruo::test::run_process(RUO_UNZIP_BINARY, {"a.zip", "-d", "out"}, root.path());
  }
  std::uintmax_t bytes_in_out() const {
    std::uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(root / "out"))
      if (fs::is_regular_file(fs::symlink_status(e.path()))) n += fs::file_size(e.path());
    return n;
  }
};

struct BombCase {
  const char* what;
  Bytes (*archive)();
  std::string error;
};

class OverlappingEntries : public RuoUnzipHostile,
                           public ::testing::WithParamInterface<BombCase> {};

TEST_P(OverlappingEntries, AreRefusedBeforeAnythingIsWritten) {
  const ProcessResult r = unzip(GetParam().archive());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-unzip: a.zip: " + GetParam().error + " (possible zip bomb); nothing extracted\n");
  EXPECT_EQ(r.out, "") << "no member was announced";
  EXPECT_TRUE(fs::is_empty(root / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Bombs, OverlappingEntries,
    ::testing::Values(
        BombCase{"OneStoredMemberNamedThirtyTimes", [] { return shared_stored_member(30); },
                 "entries 'mA' and 'mB' overlap"},
        BombCase{"MembersSharingOneDeflateStream", [] { return overlapping_stream_bomb(20, true); },
                 "entries 'm100' and 'm101' overlap"},
        BombCase{"AMemberRunningIntoTheCentralDirectory", [] { return member_over_directory(); },
                 "entry 'over' overlaps the central directory"}),
    ruo::test::CaseName());

// Before, the inflater read on past a member's compressed size, so twenty small members that each
// quote the next header all expanded the shared kernel: 20 MB from an archive of 1 KB.
TEST_F(RuoUnzipHostile, AMemberIsDecodedFromItsOwnBytesOnly) {
  const Bytes archive = overlapping_stream_bomb(20, false);
  const ProcessResult r = unzip(archive);
  EXPECT_EQ(r.status, 1) << "the nineteen quoting members end short and fail their CRC";
  EXPECT_LE(bytes_in_out(), kKernelSize + 20 * 64) << "the kernel is expanded by its member alone";
}

TEST_F(RuoUnzipHostile, AnOrdinaryArchiveOfSeveralMembersIsNotRefused) {
  ZipBuilder zip;
  const Bytes first = ruo::test::pattern_bytes(5'000, 1);
  const Bytes second = ruo::test::pattern_bytes(70'000, 2);
  zip.add({.name = "dir/first.bin",
           .data = first,
           .local_extra = Bytes(28, 'L'),
           .central_extra = Bytes(24, 'C')});
  zip.add({.name = "second.bin", .data = second});
  const ProcessResult r = unzip(zip.build());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.read("out/dir/first.bin"), first);
  EXPECT_EQ(root.read("out/second.bin"), second);
}

struct NameCase {
  const char* what;
  std::string member;
  std::string written;  // the file it makes in the output directory, or "" for none
  bool warned = false;  // parts of the name were dropped, with a warning
};

class MemberNames : public RuoUnzipHostile, public ::testing::WithParamInterface<NameCase> {};

// Whatever a member is called, and whatever links the output directory already holds, nothing
// outside the output directory is made, changed or removed.
TEST_P(MemberNames, NeverReachOutsideTheOutputDirectory) {
  fs::create_directory(root / "out");
  root.write("outside.txt", ruo::test::bytes("keep me"));
  fs::create_symlink("../outside.txt", root / "out" / "link");
  fs::create_symlink("../missing.txt", root / "out" / "dangling");
  ZipBuilder zip;
  zip.add({.name = GetParam().member, .data = ruo::test::bytes("payload")});
  const ProcessResult r = unzip(zip.build());

  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(root.path()))
    top.push_back(e.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"a.zip", "out", "outside.txt"}));
  EXPECT_EQ(root.read("outside.txt"), ruo::test::bytes("keep me"));
  EXPECT_EQ(fs::read_symlink(root / "out" / "link"), "../outside.txt");
  EXPECT_EQ(fs::read_symlink(root / "out" / "dangling"), "../missing.txt");
  if (GetParam().written.empty()) {
    EXPECT_EQ(r.status, 1) << "a member that is not extracted fails the run";
    EXPECT_EQ(r.err.rfind("ruo-unzip: ", 0), 0u) << "with one line saying why: " << r.err;
  } else {
    if (GetParam().warned) {
      EXPECT_EQ(r.err, "ruo-unzip: warning: a.zip: member '" + GetParam().member +
                           "': a leading '/' or '..' dropped; extracted as '" + GetParam().written +
                           "'\n");
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(root.read("out/" + GetParam().written), ruo::test::bytes("payload"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tricks, MemberNames,
    ::testing::Values(NameCase{"ParentPrefix", "../up.txt", "up.txt", true},
                      NameCase{"AbsolutePath", "/etc/abs.txt", "etc/abs.txt", true},
                      NameCase{"DeepParents", "a/../../../x.txt", "a/x.txt", true},
                      NameCase{"InAFolder", "sub/in.txt", "sub/in.txt"},
                      NameCase{"DotDot", "..", ""}, NameCase{"TrailingDotDot", "a/b/..", ""},
                      NameCase{"Dot", "a/.", ""},
                      NameCase{"BackslashParents", "..\\..\\win.txt", ""},
                      NameCase{"SymbolicLinkToAFile", "link", ""},
                      NameCase{"ThroughASymbolicLink", "link/x.txt", ""},
                      NameCase{"DriveLetter", "C:x.txt", ""},
                      NameCase{"ControlByte", "x\x1b[2J.txt", ""},
                      NameCase{"DanglingSymbolicLink", "dangling", ""}),
    ruo::test::CaseName());

}  // namespace
