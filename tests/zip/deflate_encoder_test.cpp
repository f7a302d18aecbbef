// The bundled data's deflate encoder, checked by zlib's decoder (a test oracle only).
#include "zip/deflate_encoder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace ruo::deflate {
namespace {

Bytes inflate_with_zlib(const Bytes& stream, std::size_t expected_size) {
  Bytes out(expected_size + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "the stream ends where its last block does";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

struct Input {
  const char* name;
  Bytes bytes;
  friend void PrintTo(const Input& i, std::ostream* os) { *os << i.name; }
};

std::vector<Input> inputs() {
  std::mt19937 rng(11);
  Bytes random(100'000), text, runs, mixed;
  for (auto& b : random)
    b = static_cast<std::uint8_t>(rng());
  const char* words[] = {"frame ", "palette ", "pixel ", "beam ", "\n"};
  while (text.size() < 90'000) {
    const char* w = words[rng() % 5];
    text.insert(text.end(), w, w + std::char_traits<char>::length(w));
  }
  while (runs.size() < 80'000)
    runs.insert(runs.end(), 1 + rng() % 700, static_cast<std::uint8_t>(rng() % 3));
  mixed = text;
  mixed.insert(mixed.end(), random.begin(), random.begin() + 70'000);
  mixed.insert(mixed.end(), runs.begin(), runs.end());
  return {{"Empty", {}},  {"OneByte", {42}}, {"Random", random},       {"Text", text},
          {"Runs", runs}, {"Mixed", mixed},  {"ThreeBytes", {1, 1, 1}}};
}

class DeflateEncoder : public ::testing::TestWithParam<Input> {};

TEST_P(DeflateEncoder, ZlibInflatesItBackToTheInput) {
  const Bytes& input = GetParam().bytes;
  const Bytes stream = deflate(input);
  EXPECT_TRUE(inflate_with_zlib(stream, input.size()) == input);
  EXPECT_TRUE(deflate(input) == stream) << "the same input gives the same bytes";
  // Never more than stored blocks of the input would take: 5 bytes a block of up to
  // kBlockTokens bytes, and the alignment of the first.
  EXPECT_LE(stream.size(), input.size() + (input.size() / kBlockTokens + 1) * 5 + 1);
}

INSTANTIATE_TEST_SUITE_P(Inputs, DeflateEncoder, ::testing::ValuesIn(inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeflateEncoderCodes, LengthsFitTheirLimitAndFillTheCodeSpace) {
  // Frequencies of a Fibonacci sequence make the deepest Huffman tree there is.
  std::vector<std::uint32_t> freq(30);
  freq[0] = freq[1] = 1;
  for (std::size_t s = 2; s < freq.size(); ++s)
    freq[s] = freq[s - 1] + freq[s - 2];
  for (const unsigned limit : {7u, 15u}) {
    const auto lengths = code_lengths(freq, limit);
    double kraft = 0;
    for (std::uint8_t l : lengths) {
      ASSERT_GE(l, 1);
      ASSERT_LE(l, limit);
      kraft += 1.0 / (1u << l);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
  // A lone symbol is given a partner, so that the code stays complete.
  const auto lone = code_lengths({0, 0, 5, 0}, 15);
  EXPECT_EQ(lone, (std::vector<std::uint8_t>{1, 0, 1, 0}));
}

}  // namespace
}  // namespace ruo::deflate
