// The fast path held to the slow path, the reference: every seed stream of the fuzz harnesses'
// kinds (zlib's output for many inputs at every level and strategy, the deflated members of the
// committed seed archives and of the bundled data file), and each of them made bad at every depth
// (a flipped bit, bytes overwritten, the archive cut short, from the first byte to the last), is
// decoded with both paths and with the slow path alone, with the same status, bytes and requests.
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "deflate_writer.hpp"
#include "inflate_paths.hpp"
#include "zip/zlib_deflate.hpp"

namespace ruo::unpacker::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

struct Seed {
  std::string name;
  Bytes stream;
};

// Text of a small vocabulary, numbers that grow slowly, runs, and bytes drawn evenly from 64,
// 128 or 248 values with a few repeats (blocks whose literals are nearly all 6, 7 or 8 bits long).
Bytes seed_input(int kind, std::size_t n, std::mt19937& rng) {
  static const char* const kWords[] = {"the ",   "window ", "fill ",   "match ", "literal ",
                                       "block ", "stored ", "length ", ", ",     ".\n"};
  Bytes v;
  while (v.size() < n) {
    switch (kind) {
      case 0: {
        const char* w = kWords[rng() % std::size(kWords)];
        v.insert(v.end(), w, w + std::char_traits<char>::length(w));
        break;
      }
      case 1: {
        const std::uint32_t x = static_cast<std::uint32_t>(v.size() / 4 + rng() % 3);
        for (int i = 0; i < 4; ++i)
          v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        break;
      }
      case 2:
        v.insert(v.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng()));
        break;
      case 3:
        v.push_back(static_cast<std::uint8_t>(rng()));
        break;
      default: {
        const unsigned values = kind == 4 ? 64 : kind == 5 ? 128 : 248;
        if (rng() % 40 == 0 && v.size() > 64) {
          const std::size_t at = v.size() - 1 - rng() % std::min<std::size_t>(v.size() - 8, 4'000);
          const std::size_t len = 4 + rng() % 8;
          for (std::size_t i = 0; i < len; ++i)
            v.push_back(v[at + i]);
        } else {
          v.push_back(static_cast<std::uint8_t>(rng() % values));
        }
        break;
      }
    }
  }
  v.resize(n);
  return v;
}

std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The data of every deflated member of a ZIP archive, found by its local headers.
void deflated_members(const std::string& name, const Bytes& archive, std::vector<Seed>& seeds) {
  for (std::size_t at = 0; at + 30 <= archive.size(); ++at) {
    if (le(archive, at, 4) != 0x04034B50) continue;
    const std::uint32_t method = le(archive, at + 8, 2);
    const std::uint32_t size = le(archive, at + 18, 4);
    const std::size_t start = at + 30 + le(archive, at + 26, 2) + le(archive, at + 28, 2);
    if (method == 8 && size > 0 && start + size <= archive.size()) {
      seeds.push_back({name + " member at " + std::to_string(at),
                       Bytes(archive.begin() + static_cast<std::ptrdiff_t>(start),
                             archive.begin() + static_cast<std::ptrdiff_t>(start + size))});
    }
  }
}

std::vector<Seed> seed_streams() {
  std::vector<Seed> seeds;
  std::mt19937 rng(31);
  const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int kind = 0; kind < 7; ++kind) {
    const Bytes input = seed_input(kind, kind == 3 ? 3'000 : 12'000, rng);
    for (const int level : {0, 1, 6, 9}) {
      for (const int strategy : kStrategies) {
        if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
        seeds.push_back({"kind " + std::to_string(kind) + " level " + std::to_string(level) +
                             " strategy " + std::to_string(strategy),
                         deflate::zlib_deflate(input, level, 9, strategy)});
      }
    }
  }
  seeds.push_back({"empty input", deflate::zlib_deflate(Bytes{})});
  seeds.push_back({"one byte", deflate::zlib_deflate(Bytes{'x'})});
  const fs::path root(RUO_SOURCE_DIR);
  std::vector<fs::path> archives = {root / "data" / "ruo.kvf"};
  for (const auto& e : fs::recursive_directory_iterator(root / "fuzz" / "seeds"))
    if (e.is_regular_file()) archives.push_back(e.path());
  for (const fs::path& p : archives) {
    std::ifstream in(p, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    deflated_members(p.filename().string(), bytes, seeds);
    // A seed of the raw harnesses is a stream itself.
    if (p.parent_path().filename() == "inflate") seeds.push_back({p.filename().string(), bytes});
  }
  return seeds;
}

// The stream made bad at `depth` (0 to 1, its share of the stream's length) in one of four ways.
Bytes damaged(const Bytes& stream, double depth, int how, std::mt19937& rng) {
  Bytes v = stream;
  const auto at = static_cast<std::size_t>(depth * static_cast<double>(v.size()));
  switch (how) {
    case 0:  // one bit flipped
      if (at < v.size()) v[at] = static_cast<std::uint8_t>(v[at] ^ (1u << (rng() % 8)));
      break;
    case 1:  // four bytes of noise
      for (std::size_t i = at; i < v.size() && i < at + 4; ++i)
        v[i] = static_cast<std::uint8_t>(rng());
      break;
    case 2:  // the rest gone (decoded at the archive's end too)
      v.resize(at);
      break;
    default:  // the rest zeros
      std::fill(v.begin() + static_cast<std::ptrdiff_t>(std::min(at, v.size())), v.end(), 0);
      break;
  }
  return v;
}

// Code lengths over `n` symbols with the given lengths for some of them and the rest chosen so
// that the code is complete (as short as the space left allows, in symbol order).
std::vector<std::uint8_t> complete_code(unsigned n,
                                        const std::vector<std::pair<unsigned, unsigned>>& given) {
  constexpr unsigned kUnits = 1u << 15;  // the code space in units of a 15-bit code
  std::vector<std::uint8_t> lengths(n, 0);
  unsigned left = kUnits;
  for (const auto& [symbol, length] : given) {
    lengths[symbol] = static_cast<std::uint8_t>(length);
    left -= kUnits >> length;
  }
  unsigned open = n - static_cast<unsigned>(given.size());
  for (unsigned s = 0; s < n; ++s) {
    if (lengths[s] != 0) continue;
    // The shortest code that leaves a space the other open symbols can fill exactly.
    unsigned length = 1;
    while (length < 15) {
      const unsigned rest = left - std::min(left, kUnits >> length);
      if ((kUnits >> length) <= left && std::popcount(rest) <= static_cast<int>(open - 1) &&
          rest >= open - 1)
        break;
      ++length;
    }
    lengths[s] = static_cast<std::uint8_t>(length);
    left -= kUnits >> length;
    --open;
  }
  if (left != 0) throw std::logic_error("the code is not complete");
  return lengths;
}

// The turns that take the most bits between two refills: literals of 11-bit codes (the main
// table's longest, never paired) and of 15-bit codes (a sub-table's), before matches whose
// length has a 15-bit code and 5 extra bits and whose distance a 15-bit code and 13 extra bits,
// in every order, through many input buffers.
TEST(InflatePaths, TurnsThatTakeTheMostBitsDecodeAlike) {
  const PrefixCode litlen(complete_code(
      286, {{'a', 11}, {'b', 11}, {'c', 11}, {'X', 15}, {'Y', 15}, {284, 15}, {283, 15}}));
  const PrefixCode dist(complete_code(30, {{28, 15}, {29, 15}}));
  std::vector<Token> tokens = {lit('e')};
  for (int i = 0; i < 130; ++i)
    tokens.push_back(match(258, 1));  // 33,541 bytes that the long distances reach into
  std::mt19937 rng(7);
  const std::uint8_t long_literals[] = {'a', 'b', 'c', 'X', 'Y', 'e'};
  for (int i = 0; i < 4'000; ++i) {
    for (unsigned k = rng() % 4; k > 0; --k)
      tokens.push_back(lit(long_literals[rng() % std::size(long_literals)]));
    const auto length = static_cast<std::uint16_t>(rng() % 2 ? 227 + rng() % 31 : 195 + rng() % 32);
    const auto distance = static_cast<std::uint16_t>(16'385 + rng() % 16'384);
    tokens.push_back(match(length, distance));
  }
  DeflateWriter d;
  d.dynamic(true, litlen, dist, tokens);
  d.w.bits(0, 32);
  std::vector<std::uint8_t> expected;
  expand(expected, tokens);

  InflateFixture fixture;
  const Member m = fixture.inflate(d.w.data());
  EXPECT_EQ(m.status, InflateStatus::ok);
  EXPECT_TRUE(m.output == expected)
      << m.output.size() << " bytes, " << expected.size() << " expected";
  PathComparison comparison;
  const auto difference = comparison.differences(d.w.data());
  EXPECT_FALSE(difference) << *difference;
}

TEST(InflatePaths, SeedStreamsAndTheirDamageDecodeAlikeOnBothPaths) {
  const std::vector<Seed> seeds = seed_streams();
  ASSERT_GT(seeds.size(), 60u);
  PathComparison comparison;
  std::mt19937 rng(32);
  std::size_t streams = 0;
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    const auto difference = comparison.differences(seed.stream);
    ASSERT_FALSE(difference) << *difference;
    ++streams;
    constexpr int kDepths = 10;
    for (int d = 0; d < kDepths; ++d) {
      for (int how = 0; how < 4; ++how) {
        // Evenly through the stream, each at a random place within its tenth.
        const double depth = (d + std::uniform_real_distribution<double>(0, 1)(rng)) / kDepths;
        const Bytes bad = damaged(seed.stream, depth, how, rng);
        const auto bad_difference = comparison.differences(bad);
        ASSERT_FALSE(bad_difference)
            << "damaged " << how << " at " << depth << ": " << *bad_difference;
        ++streams;
      }
    }
  }
  RecordProperty("streams", static_cast<int>(streams));
}

}  // namespace
}  // namespace ruo::unpacker::testing
