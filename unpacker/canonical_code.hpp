// The canonical code of an alphabet (RFC 1951 3.2.2) in the code's order: its symbols sorted by
// code length, then by symbol, each with its code reversed so that the bit sent first is bit 0.
// The segment's table builder works it out on the way (build_code_table) and fills its direct
// table from it; the fast path's tables are made from the same record, so that a block's code is
// sorted once.
#pragma once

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

// The codes of a block: literal/length and distance.
struct BlockCodes {
  CanonicalCode litlen;
  CanonicalCode dist;
};

}  // namespace ruo::unpacker
