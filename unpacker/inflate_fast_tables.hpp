// The fast path's decoding tables: host-side tables made for speed, built from the same codes as
// the segment's CodeTables (the CanonicalCode records their builder leaves), which stay the
// reference (the slow path decodes with them, and the fast path must give what they give, symbol
// for symbol).
//
// One look-up of the next `main bits` of the stream (11 for literal/length, 8 for distance,
// first bit lowest) gives one 32-bit entry that says everything the decoder needs:
//
//   bits 0-7    bits to consume: the code's length plus the extra bits that follow it
//   bits 8-11   the code's length (where the extra bits begin); a sub-table reference: the
//               sub-table's index bits
//   bits 12-15  the kind of entry (below)
//   bits 16-31  the value: a literal byte; two literals (first in bits 16-23); a match length's
//               or distance's base; a sub-table's first entry
//
// A code longer than the main bits finds a sub-table reference in the main table; the
// sub-table, indexed by the stream's bits that follow the main bits, is as large as the longest
// code behind that reference needs, and its entries count their bits from the code's first bit
// (the main bits included). Where two literal codes together fit the main bits, the main entry
// holds both: a run of short literals is decoded two at a time. Entries that no code fills, and
// the symbols that have a code but no meaning (literal/length 286 and 287, distances 30 and 31),
// are `bad`: the stream is bad data where it reaches them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "unpacker/canonical_code.hpp"

namespace ruo::unpacker {

namespace fast {

enum Kind : std::uint32_t {
  kLength = 0,    // a match length (literal/length table) or a distance (distance table)
  kEnd = 1,       // the end of the block
  kSubTable = 2,  // a reference to a sub-table
  kBad = 3,       // no code, or a code without meaning
  kLiteral = 8,   // one literal
  kPair = 12,     // two literals
};
inline constexpr std::uint32_t kLiteralBit = 1u << 15;  // set for kLiteral and kPair
inline constexpr std::uint32_t kPairBit = 1u << 14;
inline constexpr std::uint32_t kKindBits = 0xFu << 12;  // all clear for kLength

constexpr std::uint32_t entry(Kind kind, std::uint32_t value, unsigned code_bits,
                              unsigned extra_bits = 0) {
  return value << 16 | std::uint32_t{kind} << 12 | code_bits << 8 | (code_bits + extra_bits);
}
constexpr Kind kind_of(std::uint32_t e) {
  return static_cast<Kind>((e >> 12) & 0xF);
}
constexpr unsigned total_bits(std::uint32_t e) {
  return e & 0xFF;
}
constexpr unsigned code_bits(std::uint32_t e) {
  return (e >> 8) & 0xF;
}
constexpr std::uint32_t value_of(std::uint32_t e) {
  return e >> 16;
}
// The value of a length or distance entry, given the stream's bits from the code's first bit.
// (Its kind bits are clear, so the code's length is also bits 8 to 13: a shift count as the
// processor takes one.)
constexpr std::uint32_t coded_value(std::uint32_t e, std::uint64_t bits) {
  const std::uint64_t taken = bits & ((std::uint64_t{1} << total_bits(e)) - 1);
  return value_of(e) + static_cast<std::uint32_t>(taken >> ((e >> 8) & 63));
}
// The entry for `bits` (the stream's next bits, first lowest), the sub-table followed.
inline std::uint32_t look_up(const std::uint32_t* table, unsigned main_bits, std::uint64_t bits) {
  const std::uint32_t e = table[bits & ((1u << main_bits) - 1)];
  if (kind_of(e) != kSubTable) return e;
  return table[value_of(e) + ((bits >> main_bits) & ((1u << code_bits(e)) - 1))];
}

inline constexpr unsigned kLitlenMainBits = 11;
// The shortest and the longest common literal length (FastTables::common_length).
inline constexpr unsigned kFirstCommonLength = 6;
inline constexpr unsigned kLastCommonLength = 8;
inline constexpr unsigned kDistMainBits = 8;
// The most entries a complete code can need, as zlib's `enough` counts them for its own tables.
// A table is its main table and, for each main entry that begins longer codes, a sub-table of
// 2^(m - main bits) entries, m the longest code behind that entry; the codes are entered by
// length, so the codes behind one entry are consecutive and the total follows from the number of
// codes of each length. The most over every such set of counts (288 symbols or fewer, codes of
// 1 to 15 bits) is 2,048 + 294 with an 11-bit main table, 256 + 146 for 32 distance symbols with
// an 8-bit one.
// FastTableCapacity in the tests counts both by a search over all
// counts, the same search that gives zlib's 852 and 592 for its 9-bit and 6-bit main tables.
inline constexpr unsigned kLitlenEntries = 2'342;
inline constexpr unsigned kDistEntries = 402;

}  // namespace fast

// Both tables of a block, in one array: the literal/length table, then the distance table, so
// that the decoder reaches both through one pointer.
struct FastTables {
  static constexpr std::size_t kDistOffset = fast::kLitlenEntries;
  std::array<std::uint32_t, fast::kLitlenEntries + fast::kDistEntries> entries;
  // The code length of 6 to 8 bits that most of the block's literals have, when one length
  // covers at least 7/8 of them as the code estimates it (a code of L bits stands for a share of
  // 2^-L), and 0 when none does; data that has been compressed before codes nearly all literals
  // in 8 bits. Two such literals do not fit one entry: the decoder runs through them instead,
  // shifting by this length while the entries agree, so that no look-up waits for the last.
  // Longer lengths never qualify: 7/8 of the share of L bits takes 7 * 2^(L - 3) literals, 448
  // for 9 bits, and there are 256.
  unsigned common_length = 0;

  std::uint32_t* litlen() { return entries.data(); }
  const std::uint32_t* litlen() const { return entries.data(); }
  std::uint32_t* dist() { return entries.data() + kDistOffset; }
  const std::uint32_t* dist() const { return entries.data() + kDistOffset; }

  // From the block's codes in the code's order, as the segment's table builder worked them out.
  void build(const BlockCodes& codes);
};

}  // namespace ruo::unpacker
