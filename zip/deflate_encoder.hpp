// A deflate encoder (RFC 1951) for the bundled data: the same bytes on every machine and with every
// compiler, so that a test can compare its output with the committed data file. It is made to be
// plain rather than to squeeze out the last byte:
//
// - LZ77 over a 32 KiB window: hash chains of 3-byte prefixes, at most kChainLimit candidates a
//   position, the longest match taken (the nearest among equals), and one step of lazy matching:
//   a match is put off by a literal when the next position has a longer one.
// - One dynamic block for each kBlockTokens tokens, with Huffman codes built from the block's
//   frequencies (ties broken by symbol number) and limited to 15 bits (7 for the code-length
//   code) by halving the frequencies until the code fits. Every code has at least two symbols,
//   so every code is complete.
// - A block that would take more bytes than stored blocks of the same data is stored instead.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "zip/deflate_format.hpp"

namespace ruo::deflate {

using Bytes = std::vector<std::uint8_t>;

inline constexpr unsigned kWindow = 32'768;
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;
inline constexpr unsigned kChainLimit = 256;
inline constexpr std::size_t kBlockTokens = 16'384;
inline constexpr unsigned kMaxCodeBits = 15;
inline constexpr unsigned kMaxCodeLengthBits = 7;
inline constexpr unsigned kLitlenSymbols = 286;
inline constexpr unsigned kDistSymbols = 30;
inline constexpr unsigned kEndOfBlock = 256;
inline constexpr std::size_t kMaxStored = 65'535;

// A literal (length 0) or a match.
struct Token {
  std::uint16_t length;    // 0, or 3 to 258
  std::uint16_t distance;  // 1 to 32,768 for a match
  std::uint8_t literal;
};

inline unsigned length_symbol(unsigned length) {
  unsigned i = 0;
  while (i + 1 < kLengthBase.size() && kLengthBase[i + 1] <= length)
    ++i;
  return i;  // 257 + i; length 258 is symbol 285 (index 28)
}
inline unsigned distance_symbol(unsigned distance) {
  unsigned i = 0;
  while (i + 1 < kDistanceBase.size() && kDistanceBase[i + 1] <= distance)
    ++i;
  return i;
}

// --- LZ77 -----------------------------------------------------------------------------------

class MatchFinder {
 public:
  explicit MatchFinder(const Bytes& data)
      : data_(data), head_(kHashSize, kNone), prev_(data.size(), kNone) {}

  // Enters position i into the chains (positions must be entered in increasing order).
  void insert(std::size_t i) {
    if (i + kMinMatch > data_.size()) return;
    const std::uint32_t h = hash(i);
    prev_[i] = head_[h];
    head_[h] = static_cast<std::int64_t>(i);
  }

  // The longest match for position i with an earlier position (entered before), as (length,
  // distance); length 0 when there is none of at least kMinMatch bytes.
  std::pair<unsigned, unsigned> longest(std::size_t i) const {
    if (i + kMinMatch > data_.size()) return {0, 0};
    const unsigned limit =
        static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, data_.size() - i));
    unsigned best = 0, best_distance = 0;
    std::int64_t candidate = head_[hash(i)];
    for (unsigned chain = 0; candidate != kNone && chain < kChainLimit; ++chain) {
      const auto c = static_cast<std::size_t>(candidate);
      if (i - c > kWindow) break;
      unsigned n = 0;
      while (n < limit && data_[c + n] == data_[i + n])
        ++n;
      if (n > best) {
        best = n;
        best_distance = static_cast<unsigned>(i - c);
        if (n == limit) break;
      }
      candidate = prev_[c];
    }
    if (best < kMinMatch) return {0, 0};
    return {best, best_distance};
  }

 private:
  static constexpr std::uint32_t kHashBits = 15;
  static constexpr std::uint32_t kHashSize = 1u << kHashBits;
  static constexpr std::int64_t kNone = -1;

  std::uint32_t hash(std::size_t i) const {
    const std::uint32_t v =
        std::uint32_t{data_[i]} << 16 | std::uint32_t{data_[i + 1]} << 8 | data_[i + 2];
    return (v * 2'654'435'761u) >> (32 - kHashBits);
  }

  const Bytes& data_;
  std::vector<std::int64_t> head_;
  std::vector<std::int64_t> prev_;
};

inline std::vector<Token> lz77(const Bytes& data) {
  std::vector<Token> tokens;
  MatchFinder finder(data);
  std::size_t i = 0;
  while (i < data.size()) {
    auto [length, distance] = finder.longest(i);
    finder.insert(i);
    if (length != 0 && length < kMaxMatch) {
      const auto [later, later_distance] = finder.longest(i + 1);
      if (later > length) {  // a literal now and the longer match from the next byte
        tokens.push_back({0, 0, data[i]});
        ++i;
        finder.insert(i);
        length = later;
        distance = later_distance;
      }
    }
    if (length == 0) {
      tokens.push_back({0, 0, data[i]});
      ++i;
      continue;
    }
    tokens.push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance), 0});
    for (std::size_t k = i + 1; k < i + length; ++k)
      finder.insert(k);
    i += length;
  }
  return tokens;
}

// --- Huffman codes ------------------------------------------------------------------------------

// Code lengths for the frequencies, at most `limit` bits. Symbols of frequency 0 get no code; at
// least two symbols get one (the first two are given a frequency of 1 if fewer are used).
inline std::vector<std::uint8_t> code_lengths(std::vector<std::uint32_t> freq, unsigned limit) {
  const std::size_t n = freq.size();
  auto used = static_cast<std::size_t>(
      std::count_if(freq.begin(), freq.end(), [](std::uint32_t f) { return f != 0; }));
  for (std::size_t s = 0; used < 2 && s < n; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
  for (;;) {
    // Leaves sorted by (frequency, symbol); internal nodes come out of the merge in increasing
    // weight, so two queues give the Huffman tree without a heap.
    struct Node {
      std::uint64_t weight;
      int left, right;  // children, or -1 for a leaf
      int symbol;
    };
    std::vector<Node> nodes;
    for (std::size_t s = 0; s < n; ++s) {
      if (freq[s] != 0) nodes.push_back({freq[s], -1, -1, static_cast<int>(s)});
    }
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const Node& a, const Node& b) { return a.weight < b.weight; });
    const std::size_t leaves = nodes.size();
    std::size_t next_leaf = 0, next_inner = leaves;
    const auto take = [&]() -> int {
      if (next_leaf < leaves &&
          (next_inner >= nodes.size() || nodes[next_leaf].weight <= nodes[next_inner].weight)) {
        return static_cast<int>(next_leaf++);
      }
      return static_cast<int>(next_inner++);
    };
    for (std::size_t k = 0; k + 1 < leaves; ++k) {
      const int a = take();
      const int b = take();
      nodes.push_back(
          {nodes[static_cast<std::size_t>(a)].weight + nodes[static_cast<std::size_t>(b)].weight, a,
           b, -1});
    }
    std::vector<std::uint8_t> lengths(n, 0);
    std::vector<unsigned> depth(nodes.size(), 0);
    unsigned deepest = 0;
    for (std::size_t k = nodes.size(); k-- > leaves;) {
      for (const int child : {nodes[k].left, nodes[k].right}) {
        depth[static_cast<std::size_t>(child)] = depth[k] + 1;
      }
    }
    for (std::size_t k = 0; k < leaves; ++k) {
      lengths[static_cast<std::size_t>(nodes[k].symbol)] = static_cast<std::uint8_t>(depth[k]);
      deepest = std::max(deepest, depth[k]);
    }
    if (deepest <= limit) return lengths;
    for (std::uint32_t& f : freq) {
      if (f != 0) f = (f + 1) / 2;
    }
  }
}

// The canonical codes of the lengths (RFC 1951 3.2.2), each reversed for sending lowest bit first.
inline std::vector<std::uint16_t> canonical_codes(const std::vector<std::uint8_t>& lengths) {
  std::array<unsigned, kMaxCodeBits + 2> count{}, next{};
  for (std::uint8_t l : lengths)
    ++count[l];
  count[0] = 0;
  for (unsigned bits = 1, code = 0; bits <= kMaxCodeBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const unsigned l = lengths[s];
    if (l == 0) continue;
    const unsigned code = next[l]++;
    unsigned r = 0;
    for (unsigned b = 0; b < l; ++b)
      r |= ((code >> b) & 1u) << (l - 1 - b);
    codes[s] = static_cast<std::uint16_t>(r);
  }
  return codes;
}

// --- Writing ------------------------------------------------------------------------------------

class BitSink {
 public:
  void bits(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (used_ % 8 == 0) out_.push_back(0);
      out_.back() = static_cast<std::uint8_t>(out_.back() | ((value >> i) & 1u) << (used_ % 8));
      ++used_;
    }
  }
  void align() { used_ = (used_ + 7) / 8 * 8; }
  void byte(std::uint8_t b) {
    align();
    out_.push_back(b);
    used_ += 8;
  }
  std::size_t bit_count() const { return used_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
  std::size_t used_ = 0;
};

// One dynamic block of the tokens (the end of block added).
inline void dynamic_block(BitSink& out, const std::vector<Token>& tokens, bool final) {
  std::vector<std::uint32_t> litlen_freq(kLitlenSymbols, 0), dist_freq(kDistSymbols, 0);
  for (const Token& t : tokens) {
    if (t.length == 0) {
      ++litlen_freq[t.literal];
    } else {
      ++litlen_freq[257 + length_symbol(t.length)];
      ++dist_freq[distance_symbol(t.distance)];
    }
  }
  litlen_freq[kEndOfBlock] = 1;
  const auto litlen_lengths = code_lengths(litlen_freq, kMaxCodeBits);
  const auto dist_lengths = code_lengths(dist_freq, kMaxCodeBits);
  unsigned hlit = kLitlenSymbols;
  while (hlit > 257 && litlen_lengths[hlit - 1] == 0)
    --hlit;
  unsigned hdist = kDistSymbols;
  while (hdist > 1 && dist_lengths[hdist - 1] == 0)
    --hdist;

  // The lengths as one list, runs of zeros (17, 18) and of repeats (16) shortened.
  std::vector<std::uint8_t> list(litlen_lengths.begin(), litlen_lengths.begin() + hlit);
  list.insert(list.end(), dist_lengths.begin(), dist_lengths.begin() + hdist);
  struct Item {
    unsigned symbol, extra, extra_bits;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < list.size();) {
    std::size_t run = 1;
    while (i + run < list.size() && list[i + run] == list[i])
      ++run;
    if (list[i] == 0 && run >= 3) {
      const std::size_t n = std::min<std::size_t>(run, 138);
      items.push_back(n >= 11 ? Item{18, static_cast<unsigned>(n - 11), 7}
                              : Item{17, static_cast<unsigned>(n - 3), 3});
      i += n;
    } else if (list[i] != 0 && run >= 4) {
      items.push_back({list[i], 0, 0});
      const std::size_t n = std::min<std::size_t>(run - 1, 6);
      items.push_back({16, static_cast<unsigned>(n - 3), 2});
      i += 1 + n;
    } else {
      items.push_back({list[i], 0, 0});
      ++i;
    }
  }
  std::vector<std::uint32_t> cl_freq(19, 0);
  for (const Item& it : items)
    ++cl_freq[it.symbol];
  const auto cl_lengths = code_lengths(cl_freq, kMaxCodeLengthBits);
  unsigned hclen = 19;
  while (hclen > 4 && cl_lengths[kCodeLengthOrder[hclen - 1]] == 0)
    --hclen;

  const auto litlen_codes = canonical_codes(litlen_lengths);
  const auto dist_codes = canonical_codes(dist_lengths);
  const auto cl_codes = canonical_codes(cl_lengths);
  out.bits(final ? 1 : 0, 1);
  out.bits(2, 2);
  out.bits(hlit - 257, 5);
  out.bits(hdist - 1, 5);
  out.bits(hclen - 4, 4);
  for (unsigned i = 0; i < hclen; ++i)
    out.bits(cl_lengths[kCodeLengthOrder[i]], 3);
  for (const Item& it : items) {
    out.bits(cl_codes[it.symbol], cl_lengths[it.symbol]);
    out.bits(it.extra, it.extra_bits);
  }
  for (const Token& t : tokens) {
    if (t.length == 0) {
      out.bits(litlen_codes[t.literal], litlen_lengths[t.literal]);
      continue;
    }
    const unsigned l = length_symbol(t.length);
    out.bits(litlen_codes[257 + l], litlen_lengths[257 + l]);
    out.bits(t.length - kLengthBase[l], kLengthExtra[l]);
    const unsigned d = distance_symbol(t.distance);
    out.bits(dist_codes[d], dist_lengths[d]);
    out.bits(t.distance - kDistanceBase[d], kDistanceExtra[d]);
  }
  out.bits(litlen_codes[kEndOfBlock], litlen_lengths[kEndOfBlock]);
}

// Stored blocks of `data` (at least one, even for no data).
inline void stored_blocks(BitSink& out, const std::uint8_t* data, std::size_t n, bool final) {
  do {
    const std::size_t piece = std::min(n, kMaxStored);
    n -= piece;
    out.bits(final && n == 0 ? 1 : 0, 1);
    out.bits(0, 2);
    out.align();
    out.bits(static_cast<std::uint32_t>(piece), 16);
    out.bits(static_cast<std::uint32_t>(~piece & 0xFFFF), 16);
    for (std::size_t k = 0; k < piece; ++k)
      out.byte(data[k]);
    data += piece;
  } while (n != 0);
}

// The raw deflate stream of `data`.
inline Bytes deflate(const Bytes& data) {
  const std::vector<Token> tokens = lz77(data);
  BitSink out;
  std::size_t at = 0;  // data bytes before the block
  for (std::size_t first = 0; first < tokens.size() || first == 0; first += kBlockTokens) {
    const std::size_t last = std::min(first + kBlockTokens, tokens.size());
    const bool final = last == tokens.size();
    const std::vector<Token> block(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                                   tokens.begin() + static_cast<std::ptrdiff_t>(last));
    std::size_t covered = 0;
    for (const Token& t : block)
      covered += t.length == 0 ? 1 : t.length;
    BitSink trial;
    dynamic_block(trial, block, final);
    // A stored block costs its header (up to 3 + 7 alignment bits and 32) and the bytes.
    const std::size_t stored_bits = (covered / kMaxStored + 1) * (3 + 7 + 32) + covered * 8;
    if (trial.bit_count() <= stored_bits) {
      dynamic_block(out, block, final);
    } else {
      stored_blocks(out, data.data() + at, covered, final);
    }
    at += covered;
    if (tokens.empty()) break;
  }
  return out.take();
}

}  // namespace ruo::deflate
