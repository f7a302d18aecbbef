// The methods decoded on the host that no archiver here writes (zstd, xz): members built from a
// zstd frame or an xz stream with the project's ZIP writer, extracted byte-exact, and damaged
// ones named. The decoders themselves, fed in pieces of every size.
#include "unzip/methods.hpp"

#include <lzma.h>
#include <zstd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_directory.hpp"
#include "zip_builder.hpp"

namespace ruo::app {
namespace {

using test::Bytes;

// Builds ZIP members in memory from zstd frames and xz streams, writes them into an archive, runs
// ruo-unzip on it as a child process and compares its exit status, messages and extracted files
// with the plain bytes. A member's checksum and size are taken from the plain data and not from
// the stored bytes, so a test can damage the stored bytes or change the size and the entry still
// promises the original. The last test leaves out archive and process and feeds the decoders
// directly, collecting their output through a callback.
Bytes zstd_frame(const Bytes& data, int level = 3) {
  Bytes out(ZSTD_compressBound(data.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level));
  return out;
}

Bytes xz_stream(const Bytes& data) {
  Bytes out(lzma_stream_buffer_bound(data.size()));
  std::size_t used = 0;
  // `used` is both the position to start writing at and, on success, the end of what was written,
  // so it must be 0 here. A failed encoding leaves it at 0, and the result is then empty; the
  // expectation records the failure but does not stop the test.
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                    out.data(), &used, out.size()),
            LZMA_OK);
  out.resize(used);
  return out;
}

Bytes text_data() {
  Bytes data;
  // 7 and 1,000 share no factor, so `i * 7 % 1'000` (0, 7, 14, ...) meets each value once in 1,000
  // lines. The same block of 8,890 bytes thus comes 20 times, 177,800 bytes of long repeats before
  // the noise.
  for (int i = 0; i < 20'000; ++i) {
    const std::string line = "line " + std::to_string(i * 7 % 1'000) + "\n";
    data.insert(data.end(), line.begin(), line.end());
  }
  const Bytes noise = test::scattered_bytes(5'000, 3);
  data.insert(data.end(), noise.begin(), noise.end());
  return data;
}

zip::Member member(std::string name, std::uint16_t method, Bytes stored, const Bytes& data) {
  return {.name = std::move(name),
          .method = method,
          .stored = std::move(stored),
          .crc = zip::crc32_of(data),
          .size = static_cast<std::uint32_t>(data.size())};
}

struct UnzipRun : ::testing::Test {
  test::TempDirectory root;
  // The archive and the output directory are named relative to `root`, so a test that passes its
  // own arguments has to name a.zip itself. Each test gets a new fixture, and with it an empty
  // directory.
  test::ProcessResult unzip(const zip::Archive& archive,
                            std::vector<std::string> args = {"a.zip", "-d", "out"}) {
    root.write("a.zip", zip::write_archive(archive));
    return test::run_process(RUO_UNZIP_BINARY, args, root.path());
  }
};

TEST_F(UnzipRun, ZstdAndXzMembersComeOutByteExact) {
  const Bytes data = text_data();
  // Two complete frames of different levels, one after the other: a decoder that stopped at the
  // end of the first would give only 1,000 bytes.
  Bytes frames = zstd_frame(Bytes(data.begin(), data.begin() + 1'000), 1);
  const Bytes rest = zstd_frame(Bytes(data.begin() + 1'000, data.end()), 19);
  frames.insert(frames.end(), rest.begin(), rest.end());
  zip::Archive archive;
  // Methods 93 and 20 carry the same frame and must decode alike. The empty member still has
  // stored bytes, those of a frame that holds nothing.
  archive.members = {
      member("zstd.bin", 93, zstd_frame(data), data),
      member("zstd-20.bin", 20, zstd_frame(data), data), member("two-frames.bin", 93, frames, data),
      member("xz.bin", 95, xz_stream(data), data), member("empty.zst", 93, zstd_frame({}), {})};
  const test::ProcessResult r = unzip(archive);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  for (const char* name : {"zstd.bin", "zstd-20.bin", "two-frames.bin", "xz.bin"})
    EXPECT_EQ(root.read(std::string("out/") + name), data) << name;
  EXPECT_EQ(root.read("out/empty.zst"), Bytes{});
}

TEST_F(UnzipRun, DamagedZstdAndXzMembersAreNamedAndLeaveNothing) {
  const Bytes data = text_data();
  Bytes flipped = zstd_frame(data);
  // ZSTD_compress puts no checksum into the frame, so where the damage shows depends on what the
  // flipped bit changes. The test therefore asks only for "damaged: " and not for a cause.
  flipped[flipped.size() / 2] ^= 0x40;
  Bytes cut = xz_stream(data);
  // The xz footer alone is 12 bytes, so cutting 40 takes it and more before it: the input runs out
  // before the stream has ended.
  cut.resize(cut.size() - 40);
  Bytes bad_xz = xz_stream(data);
  bad_xz[bad_xz.size() / 2] ^= 0x01;
  zip::Archive archive;
  // The good member comes last, to show that the run goes on after three damaged ones, though its
  // status is still 1.
  archive.members = {member("flipped.zst", 93, flipped, data), member("cut.xz", 95, cut, data),
                     member("bad.xz", 95, bad_xz, data),
                     member("good.xz", 95, xz_stream(data), data)};
  const test::ProcessResult r = unzip(archive);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("member 'flipped.zst': damaged: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("member 'cut.xz': damaged: the data ends early"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("member 'bad.xz': damaged: invalid compressed data"), std::string::npos)
      << r.err;
  EXPECT_EQ(root.read("out/good.xz"), data);
  for (const char* name : {"flipped.zst", "cut.xz", "bad.xz"})
    EXPECT_FALSE(std::filesystem::exists(root / "out" / name)) << name;
}

TEST_F(UnzipRun, AMemberThatDecodesToMoreThanItsEntryStopsThere) {
  // 100 MB of zeros in a tiny frame, its entry saying 1,000 bytes: the decoding stops at 1,001.
  const Bytes zeros(100 << 20, 0);
  zip::Archive archive;
  zip::Member m = member("bomb.zst", 93, zstd_frame(zeros), zeros);
  m.size = 1'000;
  archive.members = {m};
  const test::ProcessResult r = unzip(archive, {"-t", "a.zip"});
  EXPECT_EQ(r.status, 1);
  // The whole of stderr is compared: the size is the one complaint, with nothing after it about
  // the checksum, which is still that of all the zeros.
  EXPECT_EQ(r.err,
            "ruo-unzip: a.zip: member 'bomb.zst': damaged: its data holds more than the 1000 "
            "bytes its entry says\n");
}

// Every decoder gives the same bytes whatever pieces its input comes in.
TEST(MethodDecoders, GiveTheSameBytesForInputInPiecesOfAnySize) {
  const Bytes data = text_data();
  struct Case {
    std::uint16_t method;
    Bytes stored;
  };
  const Case cases[] = {{93, zstd_frame(data)}, {95, xz_stream(data)}};
  for (const Case& c : cases) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{4'096}, c.stored.size()}) {
      // A new decoder for each piece size, since one that has reached its end cannot start over
      // here.
      auto decoder = make_method_decoder(c.method, 0, data.size());
      ASSERT_NE(decoder, nullptr);
      Bytes out;
      MethodDecoder::Step step = MethodDecoder::Step::more;
      for (std::size_t at = 0; at < c.stored.size() && step == MethodDecoder::Step::more;
           at += piece) {
        // The last piece may be shorter: 10 stored bytes in pieces of 7 go in as 7 and 3.
        const std::size_t n = std::min(piece, c.stored.size() - at);
        step = decoder->decode(
            std::span(c.stored).subspan(at, n),
            [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
      }
      // A decoder still asking for more after the last stored byte fails here, even if its output
      // is complete.
      EXPECT_EQ(step, MethodDecoder::Step::ended) << c.method << " in pieces of " << piece;
      EXPECT_EQ(out, data) << c.method << " in pieces of " << piece;
    }
  }
  // Each chain is a single expectation, so a failure does not tell which method number caused it.
  EXPECT_TRUE(decoded_on_host(12) && decoded_on_host(14) && decoded_on_host(93) &&
              decoded_on_host(95) && decoded_on_host(20));
  EXPECT_FALSE(decoded_on_host(0) || decoded_on_host(8) || decoded_on_host(9) ||
               decoded_on_host(98));
}

}  // namespace
}  // namespace ruo::app
