// The canonical code of an alphabet (RFC 1951 3.2.2) in the code's order: its symbols sorted by
// code length, then by symbol, each with its code reversed so that the bit sent first is bit 0.
// The segment's table builder works it out on the way (build_code_table) and fills its direct
// table from it; the fast path's tables are made from the same record, so that a block's code is
// sorted once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "unpacker/code_table.hpp"

namespace ruo::unpacker {

struct CanonicalCode {
  static constexpr unsigned kMaxSymbols = 288;
  unsigned alphabet = 0;  // the alphabet's symbols, with a code or not
  // Codes of each length 1 to 15 (counts[0] and counts[16] stay 0).
  std::array<unsigned, kMaxCodeLength + 2> counts{};
  unsigned coded = 0;     // symbols with a code: the entries below that hold one
  bool complete = false;  // every bit pattern begins with a code (else a lone code, or none)
  std::array<std::uint16_t, kMaxSymbols> symbols;
  std::array<std::uint16_t, kMaxSymbols> codes;
  std::array<std::uint8_t, kMaxSymbols> lengths;
};

// Enters the codes of `c` of up to `bits` bits into `table` (2^bits entries): each code once,
// into a table as long as the code, which then doubles for the next length (the copies are its
// entries for the bits that follow). Entries that no such code fills hold `none`: the prefixes of
// longer codes, and whatever an incomplete code leaves. `entry_of(k, length)` is the entry of the
// code's k-th symbol. Returns the index, in the code's order, of the first longer code.
template <typename Entry, typename EntryOf>
unsigned enter_short_codes(Entry* table, unsigned bits, const CanonicalCode& c, Entry none,
                           EntryOf entry_of) {
  table[0] = none;
  table[1] = none;
  unsigned k = 0;
  for (unsigned length = 1; length <= bits; ++length) {
    for (const unsigned end = k + c.counts[length]; k < end; ++k)
      table[c.codes[k]] = entry_of(k, length);
    if (length < bits) std::copy_n(table, 1u << length, table + (1u << length));
  }
  return k;
}

// The codes of a block: literal/length and distance.
struct BlockCodes {
  CanonicalCode litlen;
  CanonicalCode dist;
};

}  // namespace ruo::unpacker
