// The decoder against zlib's encoder: many inputs, compressed raw at every level with every
// strategy, each decoded on the real path byte for byte equal to the input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "inflate_fixture.hpp"
#include "unpacker/inflate.hpp"

namespace ruo::unpacker::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the low byte of each 32-bit draw. Such bytes hold next to no repeats, so zlib gains little
// and can fall back on stored blocks.
Bytes random_input(std::size_t n, std::mt19937& rng) {
  Bytes v(n);
  for (auto& b : v)
    b = static_cast<std::uint8_t>(rng());
  return v;
}

// The text repeats a small vocabulary, which gives the encoder many matches at varied distances.
// The loop overshoots by at most one word, and the resize cuts that word so the length is exactly
// n.
Bytes text_input(std::size_t n, std::mt19937& rng) {
  static const char* const kWords[] = {
      "the ",   "window ", "of ",      "a ",      "decoder ", "holds ",   "36864 ",  "bytes",
      ", ",     "and ",    "every ",   "match ",  "reaches ", "back ",    "into ",   "it",
      ". ",     "The ",    "literal ", "length ", "code ",    "is ",      "read ",   "through ",
      "eight ", "bits ",   "at ",      "once",    ".\n",      "Huffman ", "tables ", "nodes "};
  Bytes v;
  while (v.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
  }
  v.resize(n);
  return v;
}

Bytes runs_input(std::size_t n, std::mt19937& rng) {
  Bytes v;
  while (v.size() < n) {
    // Three draws in four give A, B or C, so neighbouring runs often share a byte and merge into
    // longer ones; the fourth gives an arbitrary byte.
    const auto b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 'A' + rng() % 3);
    // Runs are 1 to 20 bytes long, or 1 to 1,000 one time in eight. The long ones ask for matches
    // that overlap their own output.
    v.insert(v.end(), 1 + rng() % (rng() % 8 == 0 ? 1'000 : 20), b);
  }
  v.resize(n);
  return v;
}

// Records of little-endian numbers that change slowly, with padding: like tables in a program.
Bytes binary_input(std::size_t n, std::mt19937& rng) {
  Bytes v;
  std::uint32_t counter = rng() % 1'000;
  while (v.size() < n) {
    // The counter grows by 0 to 4 per record, so its upper bytes mostly repeat while the low one
    // moves. The 0 to 3 zeros after each record keep the records from lining up at a fixed stride.
    counter += rng() % 5;
    for (int i = 0; i < 4; ++i)
      v.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
    v.push_back(static_cast<std::uint8_t>(rng() % 16));
    v.insert(v.end(), rng() % 4, 0);
    if (rng() % 64 == 0) {
      const Bytes noise = random_input(rng() % 40, rng);
      v.insert(v.end(), noise.begin(), noise.end());
    }
  }
  v.resize(n);
  return v;
}

// Sizes around the input buffer's and the window's boundaries.
constexpr std::size_t kSizes[] = {0,      1,      2'047,  2'048,  2'049,  36'863,
                                  36'864, 36'865, 37'121, 73'729, 110'000};

// Returns a raw deflate stream: the negative window bits leave out the zlib header and checksum. A
// flush_every of 0 compresses the input in one call; otherwise a flush follows each piece of that
// many bytes.
Bytes compress(const Bytes& input, int level, int strategy, std::size_t flush_every = 0) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
  // The output space is never refilled, so it has to hold the whole stream. Each flush adds bytes
  // beyond deflateBound's figure: 90,000 bytes in pieces of 7,001 reserve 12 * 16 = 192 more.
  Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 1'024 +
            (flush_every ? input.size() / flush_every * 16 : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  // The body runs once even for an empty input, which still needs Z_FINISH to produce a final
  // block.
  do {
    const std::size_t n = flush_every ? std::min(flush_every, input.size() - at) : input.size();
    z.next_in = const_cast<Bytef*>(input.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    // The end is tested first, so the division is not reached when flush_every is 0. With 7,001,
    // the flush at 7,001 is a sync, the one at 14,002 a full one, and so on in turn.
    const int mode = at == input.size()       ? Z_FINISH
                     : (at / flush_every) % 2 ? Z_SYNC_FLUSH
                                              : Z_FULL_FLUSH;
    const int r = ::deflate(&z, mode);
    EXPECT_EQ(r, mode == Z_FINISH ? Z_STREAM_END : Z_OK);
  } while (at < input.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Strategy {
  const char* name;
  int value;
  // GoogleTest finds this by argument lookup and prints the strategy's name in place of the
  // struct's raw bytes.
  friend void PrintTo(const Strategy& c, std::ostream* os) { *os << c.name; }
};

class InflateAgainstZlib : public ::testing::TestWithParam<Strategy> {};

TEST_P(InflateAgainstZlib, EveryLevelDecodesToTheInput) {
  // The seed depends only on the strategy, so a failing case comes back on the next run: value 0
  // seeds with 1, value 1 with 7,920.
  std::mt19937 rng(static_cast<std::uint32_t>(GetParam().value) * 7919u + 1u);
  // One fixture decodes all 120 streams (10 levels, 4 kinds, 3 sizes), so anything left over from
  // one member would show up in the next.
  InflateFixture f;
  using Generator = Bytes (*)(std::size_t, std::mt19937&);
  const std::pair<const char*, Generator> kinds[] = {{"random", random_input},
                                                     {"text", text_input},
                                                     {"runs", runs_input},
                                                     {"binary", binary_input}};
  std::size_t decoded = 0;
  for (int level = 0; level <= 9; ++level) {
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      // Three sizes for each kind at each level, rotating through the list.
      for (std::size_t j = 0; j < 3; ++j) {
        // Level 0 with the first kind takes entries 0, 4 and 8: 0, 2,049 and 37,121 bytes. The
        // three indices always differ modulo 11, so at most one of the three inputs is empty.
        const std::size_t size = kSizes[(level * 3 + k * 5 + j * 4) % std::size(kSizes)];
        const Bytes input = kinds[k].second(size, rng);
        const Bytes stream = compress(input, level, GetParam().value);
        SCOPED_TRACE(std::string(kinds[k].first) + " of " + std::to_string(size) +
                     " bytes, level " + std::to_string(level));
        const Member m = f.inflate(stream);
        ASSERT_EQ(m.status, InflateStatus::ok);
        ASSERT_EQ(m.output.size(), input.size());
        // Comparing inside ASSERT_TRUE keeps a failure from printing the contents of both buffers.
        ASSERT_TRUE(m.output == input);
        decoded += input.size();
      }
    }
  }
  EXPECT_GT(decoded, 0u);
}

// Both flush kinds end a piece with an empty stored block, which realigns the stream to a byte. A
// full flush also drops the encoder's history, so later matches do not reach back across it.
TEST_P(InflateAgainstZlib, FlushedStreamsWithEmptyStoredBlocksDecodeToTheInput) {
  std::mt19937 rng(99);
  InflateFixture f;
  for (const int level : {1, 6, 9}) {
    const Bytes input = text_input(90'000, rng);
    const Bytes stream = compress(input, level, GetParam().value, 7'001);
    SCOPED_TRACE("level " + std::to_string(level));
    const Member m = f.inflate(stream);
    ASSERT_EQ(m.status, InflateStatus::ok);
    ASSERT_TRUE(m.output == input);
  }
}

// The name generator's results become part of the test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Strategies, InflateAgainstZlib,
                         ::testing::Values(Strategy{"Default", Z_DEFAULT_STRATEGY},
                                           Strategy{"Filtered", Z_FILTERED},
                                           Strategy{"HuffmanOnly", Z_HUFFMAN_ONLY},
                                           Strategy{"Rle", Z_RLE}, Strategy{"Fixed", Z_FIXED}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ruo::unpacker::testing
