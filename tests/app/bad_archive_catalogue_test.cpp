// A catalogue of damaged and hostile data files, each played by the ruo process as a user would
// run it headless on the virtual clock, with ESC pressed once the animation plays. Whatever the
// file holds: the run does not crash, it ends within its bound, the title picture is shown, the
// status after ESC is 0, and the warning of an incomplete animation appears on stderr exactly
// when the unpacker wrote fewer than the 55,780 bytes the player reads. What the unpacker wrote
// is counted from the request trace (--trace), independently of the program's own count. The
// trace itself stays byte for byte the one recorded for the case under tests/data/traces/.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"
#include "support/zlib_deflate.hpp"
#include "tools/deflate_bit_writer.hpp"
#include "zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using ruo::test::Bytes;
using ruo::test::ProcessResult;
using ruo::test::TempDirectory;
using ruo::test::ZipBuilder;
using ruo::test::ZipMember;

constexpr std::size_t kAnimationBytes = 55'780;       // 10 frames of 5,578 bytes
constexpr std::uint32_t kOutputBufferSize = 300'000;  // what the unpacker may fill
constexpr std::size_t kFloodBytes = 1 << 20;          // the empty-block floods' input
constexpr std::size_t kLargeMemberBytes = 10u << 20;  // the member that inflates to 10 MB
constexpr std::uint16_t kDeflated = 8;
const std::string kWarning = "ruo: ruo.kvf: no complete animation found\n";

// ESC pressed and released once the first animation frame has shown (the title takes retraces
// 1 to 210); without a stop, only ESC ends the run.
const std::vector<std::string> kRun = {"--frontend=headless", "--clock=virtual",
                                       "--keys=230:01,231:81", "--capture=capture",
                                       "--trace=trace.jsonl"};

Bytes bundled() {
  std::ifstream in(std::string(RUO_SOURCE_DIR) + "/data/ruo.kvf", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes animation() {
  return ruo::test::pattern_bytes(kAnimationBytes, 3);
}

Bytes raw_deflate(const Bytes& data) {
  return ::ruo::test::zlib_deflate(data, 6);
}

// Empty blocks of one kind until the stream holds `size` bytes, then an empty final one.
Bytes empty_blocks(std::size_t size, void (*block)(ruo::tools::deflate::BitWriter&, bool)) {
  ruo::tools::deflate::BitWriter s;
  for (bool final = false; !final;) {
    final = s.byte_count() >= size;
    block(s, final);
  }
  return s.data();
}

Bytes empty_fixed_blocks(std::size_t size) {
  return empty_blocks(size, ruo::tools::deflate::empty_fixed_block);
}

Bytes empty_dynamic_blocks(std::size_t size) {
  return empty_blocks(size, ruo::tools::deflate::empty_dynamic_block);
}

Bytes stored_animation_archive() {
  ZipBuilder zip;
  zip.add({.name = "anim.kvf", .data = animation()});
  return zip.build();
}

Bytes deflated_archive(const Bytes& data, std::uint16_t method = kDeflated) {
  ZipBuilder zip;
  zip.add({.name = "anim.kvf",
           .data = raw_deflate(data),
           .method = method,
           .crc = ruo::test::crc32_of(data)});
  return zip.build();
}

Bytes archive_of_stream(const Bytes& stream) {
  ZipBuilder zip;
  zip.add({.name = "anim.kvf", .data = stream, .method = kDeflated, .crc = 0});
  return zip.build();
}

// Where the single member's central entry starts: the end record's directory offset.
std::size_t central_entry(const Bytes& archive) {
  const std::size_t record = archive.size() - 22;
  return archive[record + 16] | archive[record + 17] << 8 | archive[record + 18] << 16 |
         std::size_t{archive[record + 19]} << 24;
}

Bytes flipped(Bytes archive, std::size_t at) {
  archive.at(at) ^= 0xFF;
  return archive;
}

Bytes cut(const Bytes& archive, std::size_t eighths) {
  return Bytes(archive.begin(),
               archive.begin() + static_cast<std::ptrdiff_t>(archive.size() * eighths / 8));
}

Bytes with_method(Bytes archive, std::uint16_t method) {
  ruo::test::set16(archive, 8, method);
  ruo::test::set16(archive, central_entry(archive) + 10, method);
  return archive;
}

Bytes encrypted(Bytes archive) {
  constexpr std::uint16_t kEncryptedFlag = 0x0001;
  ruo::test::set16(archive, 6, kEncryptedFlag);
  ruo::test::set16(archive, central_entry(archive) + 8, kEncryptedFlag);
  return archive;
}

struct Case {
  const char* what;
  Bytes (*archive)();
  std::optional<bool> warns;  // nothing: whatever the decoding of garbage gives
  unsigned bound_seconds = 20;
};

// The bytes the unpacker left in the OutputBuffer from its base, replayed from the trace: every
// create starts over at the base, every write to a handle other than 1 appends, kept to the
// buffer's 300,000 bytes.
std::uint32_t output_high_water(const fs::path& trace) {
  std::ifstream in(trace);
  std::string line;
  std::uint32_t position = 0, high = 0;
  while (std::getline(in, line)) {
    unsigned ah = 0, al = 0, bx = 0, cx = 0;
    if (std::sscanf(line.c_str(), "{\"ah\":%u,\"al\":%u,\"bx\":%u,\"cx\":%u", &ah, &al, &bx, &cx) !=
        4) {
      ADD_FAILURE() << "a trace line that does not read: " << line;
      continue;
    }
    if (ah == 0x3C) position = 0;
    if (ah == 0x40 && bx != 1) position = std::min(position + cx, kOutputBufferSize);
    high = std::max(high, position);
  }
  return high;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The request trace each case made before the inflater's fast path was rebuilt, kept as the
// reference for every later change: the unpacker's requests (their order, sizes and answers) are
// what the program promises, however it decodes. RUO_RECORD_TRACES=1 writes them afresh.
fs::path golden_trace() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return fs::path(RUO_SOURCE_DIR) / "tests" / "data" / "traces" /
         (name.substr(name.find('/') + 1) + ".jsonl");
}

void expect_golden_trace(const fs::path& trace) {
  const fs::path golden = golden_trace();
  if (std::getenv("RUO_RECORD_TRACES") != nullptr) {
    fs::create_directories(golden.parent_path());
    fs::copy_file(trace, golden, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden;
  // Compared as whole text, but reported by line: the first line that differs.
  const std::string got = file_text(trace), want = file_text(golden);
  if (got == want) return;
  std::size_t line = 1, at = 0;
  const std::size_t n = std::min(got.size(), want.size());
  for (; at < n && got[at] == want[at]; ++at)
    line += got[at] == '\n' ? 1 : 0;
  ADD_FAILURE() << "the request trace differs from " << golden << " from line " << line;
}

class BadArchiveCatalogue : public ::testing::TestWithParam<Case> {
 protected:
  TempDirectory dir;  // where ruo runs, with the data file
};

TEST_P(BadArchiveCatalogue, PlaysTheTitleEndsOnEscapeAndWarnsExactlyWhenTheAnimationIsShort) {
  const Case& c = GetParam();
  dir.write("ruo.kvf", c.archive());
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = ruo::test::run_process(RUO_BINARY, kRun, dir.path(), c.bound_seconds);
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(r.status, 0) << "ended by ESC with status 0 within " << c.bound_seconds
                         << " s (-1: killed or crashed); stderr: " << r.err;
  EXPECT_LT(took, std::chrono::seconds(c.bound_seconds));
  EXPECT_TRUE(fs::exists(dir / "capture" / "000001.png")) << "the title picture was shown";
  const std::uint32_t written = output_high_water(dir / "trace.jsonl");
  const bool short_animation = written < kAnimationBytes;
  EXPECT_EQ(r.err, short_animation ? kWarning : "") << written << " bytes unpacked";
  if (c.warns) {
    EXPECT_EQ(short_animation, *c.warns) << written << " bytes unpacked";
  }
  expect_golden_trace(dir / "trace.jsonl");
}

INSTANTIATE_TEST_SUITE_P(
    DataFiles, BadArchiveCatalogue,
    ::testing::Values(
        Case{"the bundled archive", [] { return bundled(); }, false},
        Case{"an empty file", [] { return Bytes{}; }, true},
        Case{"one byte", [] { return Bytes{0x50}; }, true},
        Case{"21 bytes of end record only",
             [] {
               const Bytes record = ruo::test::end_record(0, 0, 0);
               return Bytes(record.begin(), record.begin() + 21);
             },
             true},
        Case{"no end record",
             [] {
               Bytes b = bundled();  // it has no archive comment: the end record is its tail
               b.erase(b.end() - std::min<std::ptrdiff_t>(22, std::ssize(b)), b.end());
               return b;
             },
             true},
        Case{"the bundled archive cut at 1/8", [] { return cut(bundled(), 1); }, true},
        Case{"the bundled archive cut at 2/8", [] { return cut(bundled(), 2); }, true},
        Case{"the bundled archive cut at 3/8", [] { return cut(bundled(), 3); }, true},
        Case{"the bundled archive cut at 4/8", [] { return cut(bundled(), 4); }, true},
        Case{"the bundled archive cut at 5/8", [] { return cut(bundled(), 5); }, true},
        Case{"the bundled archive cut at 6/8", [] { return cut(bundled(), 6); }, true},
        Case{"the bundled archive cut at 7/8", [] { return cut(bundled(), 7); }, true},
        Case{"a flipped byte in the end record's signature",
             [] {
               const Bytes a = stored_animation_archive();
               return flipped(a, a.size() - 22);
             },
             true},
        Case{"a flipped byte in the central entry's CRC",
             [] {
               const Bytes a = stored_animation_archive();
               return flipped(a, central_entry(a) + 16);
             },
             false},
        Case{"a flipped byte in the local header's signature",
             [] { return flipped(stored_animation_archive(), 0); }, true},
        Case{"a flipped byte in the stored data",
             [] { return flipped(stored_animation_archive(), 30 + 8 + 20'000); }, false},
        Case{"a flipped byte in the deflated data",
             [] { return flipped(deflated_archive(animation()), 30 + 8 + 100); }, std::nullopt},
        Case{"method 0 over deflated data",
             [] { return with_method(deflated_archive(animation()), 0); }, true},
        Case{"method 8001h over stored data",
             [] { return with_method(stored_animation_archive(), 0x8001); }, false},
        Case{"method 12 over deflated data", [] { return deflated_archive(animation(), 12); },
             false},
        Case{"method 8 over stored data",
             [] { return with_method(stored_animation_archive(), kDeflated); }, std::nullopt},
        Case{"the encrypted flag", [] { return encrypted(stored_animation_archive()); }, false},
        Case{"an entry count of 65535",
             [] {
               ZipBuilder zip;
               zip.add({.name = "anim.kvf", .data = animation()});
               return zip.entry_count(65'535).build();
             },
             false},
        Case{"a directory size beyond the buffer",
             [] {
               ZipBuilder zip;
               zip.add({.name = "anim.kvf", .data = animation()});
               return zip.directory_size(0xFFFF).build();
             },
             false},
        Case{"a name of 2000 bytes",
             [] {
               ZipBuilder zip;
               zip.add({.name = std::string(2'000, 'n'), .data = animation()});
               return zip.build();
             },
             true},
        Case{"a member that inflates to 10 MB",
             [] { return deflated_archive(ruo::test::pattern_bytes(kLargeMemberBytes)); }, false,
             60},
        Case{"1 MB of empty fixed blocks",
             [] { return archive_of_stream(empty_fixed_blocks(kFloodBytes)); }, true, 60},
        Case{"1 MB of empty dynamic blocks",
             [] { return archive_of_stream(empty_dynamic_blocks(kFloodBytes)); }, true, 60},
        Case{"one directory entry",
             [] {
               ZipBuilder zip;
               zip.add({.name = "frames/"});
               return zip.build();
             },
             true}),
    ruo::test::CaseName());

// The floods are real deflate streams: zlib decodes them to their end, to no bytes at all.
TEST(BadArchiveCatalogueFixtures, TheEmptyBlockFloodsAreValidStreamsOfNoBytes) {
  for (const Bytes& stream : {empty_fixed_blocks(4'096), empty_dynamic_blocks(4'096)}) {
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    Bytes out(16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.total_out, 0u);
    EXPECT_EQ(z.avail_in, 0u) << "the final block ends the stream";
    inflateEnd(&z);
  }
}

}  // namespace
