// A deflate bitstream written field by field: fields lowest bit first, Huffman codes highest bit
// first, as RFC 1951 sends them. For the tests' hand-made streams and the benchmarks' floods.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruo::tools::deflate {

class BitWriter {
 public:
  // `n` bits of `value`, lowest first.
  BitWriter& bits(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      bit((value >> i) & 1u);
    return *this;
  }
  // A Huffman code of `length` bits, its highest bit first.
  BitWriter& code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;)
      bit((value >> i) & 1u);
    return *this;
  }
  // Zero bits up to the next byte boundary.
  BitWriter& align() {
    while (used_ % 8 != 0)
      bit(0);
    return *this;
  }
  BitWriter& byte(std::uint8_t b) { return bits(b, 8); }
  BitWriter& bytes(const std::vector<std::uint8_t>& v) {
    for (std::uint8_t b : v)
      byte(b);
    return *this;
  }
  std::size_t bit_count() const { return used_; }
  std::size_t byte_count() const { return (used_ + 7) / 8; }
  // The stream so far, its last byte padded with zeros.
  const std::vector<std::uint8_t>& data() const { return out_; }

 private:
  void bit(unsigned b) {
    if (used_ % 8 == 0) out_.push_back(0);
    out_.back() = static_cast<std::uint8_t>(out_.back() | b << (used_ % 8));
    ++used_;
  }
  std::vector<std::uint8_t> out_;
  std::size_t used_ = 0;
};

// An empty fixed block: BFINAL, BTYPE = 1, and the end-of-block code 0000000.
inline void empty_fixed_block(BitWriter& s, bool final) {
  s.bits(final ? 1 : 0, 1).bits(1, 2).bits(0, 7);
}

// An empty dynamic block describing the smallest complete codes: literal 0 and end-of-block with
// one bit each, a single one-bit distance code, and a code-length code of the two symbols it
// needs (1 and 18).
inline void empty_dynamic_block(BitWriter& s, bool final) {
  s.bits(final ? 1 : 0, 1);
  s.bits(2, 2);   // BTYPE dynamic
  s.bits(0, 5);   // HLIT: 257 literal/length codes
  s.bits(0, 5);   // HDIST: 1 distance code
  s.bits(14, 4);  // HCLEN: 18 code-length lengths, up to symbol 1 in the order
  // Order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: symbols 18 and 1 get one bit each.
  for (int i = 0; i < 18; ++i)
    s.bits(i == 2 || i == 17 ? 1 : 0, 3);
  // Canonical code-length codes: symbol 1 is 0, symbol 18 is 1.
  s.bits(0, 1);  // literal 0: length 1
  s.bits(1, 1);  // 18: 11 + 127 = 138 zeros (literals 1 to 138)
  s.bits(127, 7);
  s.bits(1, 1);  // 18: 11 + 106 = 117 zeros (literals 139 to 255)
  s.bits(106, 7);
  s.bits(0, 1);  // end-of-block: length 1
  s.bits(0, 1);  // distance 0: length 1
  s.bits(1, 1);  // the block's only symbol: end-of-block, code 1
}

}  // namespace ruo::tools::deflate
