// Deflate streams written field by field for the decoder's tests (RFC 1951).
//
// BitWriter packs fields as deflate does: a number's bits lowest first, a Huffman code's bits
// highest first. DeflateWriter adds the format's pieces on top: block headers, stored blocks,
// literals, lengths and distances in a given code, dynamic headers. `expand` is an independent
// LZ77 reference that gives the bytes a list of tokens stands for.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tools/deflate_bit_writer.hpp"
#include "zip/deflate_format.hpp"

namespace ruo::unpacker::testing {

using deflate::kDistanceBase;
using deflate::kDistanceExtra;
using deflate::kLengthBase;
using deflate::kLengthExtra;
using tools::deflate::BitWriter;

// A prefix code given by its code lengths: the canonical codes of RFC 1951 3.2.2.
struct PrefixCode {
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint16_t> codes;

  explicit PrefixCode(std::vector<std::uint8_t> l) : lengths(std::move(l)), codes(lengths.size()) {
    std::array<unsigned, 17> count{};
    for (std::uint8_t len : lengths)
      ++count[len];
    count[0] = 0;
    std::array<unsigned, 17> next{};
    unsigned code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != 0) codes[s] = static_cast<std::uint16_t>(next[lengths[s]]++);
    }
  }
};

inline PrefixCode fixed_litlen_code() {
  std::vector<std::uint8_t> l(288);
  for (unsigned s = 0; s < 288; ++s)
    l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return PrefixCode(l);
}
inline PrefixCode fixed_distance_code() {
  return PrefixCode(std::vector<std::uint8_t>(32, 5));
}

// Lengths that make a complete code over n symbols (n >= 2), as even as possible.
inline std::vector<std::uint8_t> complete_lengths(unsigned n) {
  unsigned k = 1;
  while ((1u << k) < n)
    ++k;
  // 2^k - n symbols of k - 1 bits and the rest of k bits fill the space exactly.
  const unsigned shorter = (1u << k) - n;
  std::vector<std::uint8_t> l(n, static_cast<std::uint8_t>(k));
  for (unsigned i = 0; i < shorter; ++i)
    l[i] = static_cast<std::uint8_t>(k - 1);
  return l;
}

struct Token {
  enum Kind : std::uint8_t { literal, match };
  Kind kind;
  std::uint8_t byte = 0;
  std::uint16_t length = 0;
  std::uint16_t distance = 0;
};
inline Token lit(std::uint8_t b) {
  return {Token::literal, b};
}
inline Token match(std::uint16_t length, std::uint16_t distance) {
  return {Token::match, 0, length, distance};
}

// The bytes the tokens stand for, appended to `history` (which matches may reach into).
inline void expand(std::vector<std::uint8_t>& history, const std::vector<Token>& tokens) {
  for (const Token& t : tokens) {
    if (t.kind == Token::literal) {
      history.push_back(t.byte);
      continue;
    }
    if (t.distance == 0 || t.distance > history.size()) throw std::logic_error("bad test match");
    for (unsigned i = 0; i < t.length; ++i)
      history.push_back(history[history.size() - t.distance]);
  }
}

class DeflateWriter {
 public:
  BitWriter w;

  DeflateWriter& header(bool final, unsigned type) {
    w.bits(final ? 1 : 0, 1).bits(type, 2);
    return *this;
  }
  // A whole stored block; `nlen` defaults to the complement of LEN.
  DeflateWriter& stored(bool final, const std::vector<std::uint8_t>& data, int nlen = -1) {
    header(final, 0);
    w.align();
    const auto len = static_cast<std::uint16_t>(data.size());
    w.bits(len, 16).bits(nlen < 0 ? static_cast<std::uint16_t>(~len) : static_cast<unsigned>(nlen),
                         16);
    w.bytes(data);
    return *this;
  }
  DeflateWriter& symbol(const PrefixCode& code, unsigned s) {
    if (code.lengths.at(s) == 0) throw std::logic_error("symbol without a code");
    w.code(code.codes[s], code.lengths[s]);
    return *this;
  }
  DeflateWriter& length(const PrefixCode& litlen, unsigned length) {
    unsigned i = 28;
    if (length != 258) {
      i = 0;
      while (i + 1 < 28 && kLengthBase[i + 1] <= length)
        ++i;
    }
    symbol(litlen, 257 + i);
    w.bits(length - kLengthBase[i], kLengthExtra[i]);
    return *this;
  }
  DeflateWriter& distance(const PrefixCode& dist, unsigned distance) {
    unsigned i = 0;
    while (i + 1 < 30 && kDistanceBase[i + 1] <= distance)
      ++i;
    symbol(dist, i);
    w.bits(distance - kDistanceBase[i], kDistanceExtra[i]);
    return *this;
  }
  DeflateWriter& tokens(const PrefixCode& litlen, const PrefixCode& dist,
                        const std::vector<Token>& list) {
    for (const Token& t : list) {
      if (t.kind == Token::literal) {
        symbol(litlen, t.byte);
      } else {
        length(litlen, t.length);
        distance(dist, t.distance);
      }
    }
    return *this;
  }
  DeflateWriter& end_of_block(const PrefixCode& litlen) { return symbol(litlen, 256); }

  // A fixed block holding the tokens.
  DeflateWriter& fixed(bool final, const std::vector<Token>& list) {
    header(final, 1);
    tokens(fixed_litlen_code(), fixed_distance_code(), list);
    return end_of_block(fixed_litlen_code());
  }

  // A dynamic header: HLIT, HDIST, HCLEN, the code-length lengths in the format's order, then
  // `list` (code-length symbols, each with its extra bits) in the code-length code `cl`.
  struct ListEntry {
    unsigned symbol;
    unsigned extra = 0;  // the value of the extra bits of 16, 17 or 18
  };
  DeflateWriter& dynamic_header(unsigned hlit, unsigned hdist, unsigned hclen, const PrefixCode& cl,
                                const std::vector<ListEntry>& list) {
    w.bits(hlit, 5).bits(hdist, 5).bits(hclen, 4);
    for (unsigned i = 0; i < hclen + 4; ++i)
      w.bits(cl.lengths.at(deflate::kCodeLengthOrder[i]), 3);
    for (const ListEntry& e : list) {
      symbol(cl, e.symbol);
      if (e.symbol == 16) w.bits(e.extra, 2);
      if (e.symbol == 17) w.bits(e.extra, 3);
      if (e.symbol == 18) w.bits(e.extra, 7);
    }
    return *this;
  }
  // A dynamic header for the two codes, their lengths listed one by one (no runs), in a code-length
  // code that gives every length 0 to 15 four bits.
  DeflateWriter& dynamic_header(const PrefixCode& litlen, const PrefixCode& dist) {
    std::vector<std::uint8_t> cl(19, 0);
    for (unsigned s = 0; s < 16; ++s)
      cl[s] = 4;
    std::vector<ListEntry> list;
    for (std::uint8_t l : litlen.lengths)
      list.push_back({l});
    for (std::uint8_t l : dist.lengths)
      list.push_back({l});
    return dynamic_header(static_cast<unsigned>(litlen.lengths.size() - 257),
                          static_cast<unsigned>(dist.lengths.size() - 1), 15, PrefixCode(cl), list);
  }
  DeflateWriter& dynamic(bool final, const PrefixCode& litlen, const PrefixCode& dist,
                         const std::vector<Token>& list, unsigned type = 2) {
    header(final, type);
    dynamic_header(litlen, dist);
    tokens(litlen, dist, list);
    return end_of_block(litlen);
  }

  std::vector<std::uint8_t> data() const { return w.data(); }
};

}  // namespace ruo::unpacker::testing
