// The two quantities of a match, as deflate codes them (RFC 1951 3.2.5): a symbol, then extra bits
// added to a base that the symbol gives. The bases are computed from the symbol, not looked up.
// The decoder's two paths and the fast path's table builder all take them from here.
#pragma once

#include <cstdint>

#include "unpacker/inflate_status.hpp"

namespace ruo::unpacker {

// A quantity given as base + the next `extra` bits of the stream (first bit lowest).
struct CodedValue {
  std::uint16_t base;
  std::uint8_t extra;  // 0 to 13
};

inline constexpr unsigned kEndOfBlock = 256;
inline constexpr unsigned kFirstLength = 257;      // length 3
inline constexpr unsigned kLastPlainLength = 264;  // length 10, the last without extra bits
inline constexpr unsigned kLength258 = 285;
inline constexpr unsigned kLitlenSymbols = 286;  // 286 and 287 have a fixed code but no meaning
inline constexpr unsigned kPlainDistances = 4;   // 0 to 3: distances 1 to 4, no extra bits
inline constexpr unsigned kDistSymbols = 30;     // 30 and 31 have no meaning

// The match length of literal/length symbol 257 to 285. Symbols 265 to 284 have
// (s - 257) / 4 - 1 extra bits (1 to 5) on top of a base that doubles every four symbols:
// length = 3 + (4 + (s - 257) mod 4) * 2^extra + the extra bits. bad_data for 286 and 287.
constexpr InflateResult<CodedValue> match_length(unsigned symbol) {
  if (symbol <= kLastPlainLength) return CodedValue{static_cast<std::uint16_t>(symbol - 254), 0};
  if (symbol == kLength258) return CodedValue{258, 0};
  if (symbol >= kLitlenSymbols) return InflateStatus::bad_data;
  const unsigned extra = (symbol - kFirstLength) / 4 - 1;
  const unsigned base = 3 + ((4 + (symbol - kFirstLength) % 4) << extra);
  return CodedValue{static_cast<std::uint16_t>(base), static_cast<std::uint8_t>(extra)};
}

// The distance of distance symbol 0 to 29. Symbols 4 to 29 have d / 2 - 1 extra bits (1 to 13):
// distance = 1 + (2 + d mod 2) * 2^extra + the extra bits. bad_data for 30 and 31.
constexpr InflateResult<CodedValue> match_distance(unsigned symbol) {
  if (symbol < kPlainDistances) return CodedValue{static_cast<std::uint16_t>(symbol + 1), 0};
  if (symbol >= kDistSymbols) return InflateStatus::bad_data;
  const unsigned extra = symbol / 2 - 1;
  const unsigned base = 1 + ((2 + symbol % 2) << extra);
  return CodedValue{static_cast<std::uint16_t>(base), static_cast<std::uint8_t>(extra)};
}

static_assert(match_length(265).value().base == 11 && match_length(265).value().extra == 1);
static_assert(match_length(284).value().base == 227 && match_length(284).value().extra == 5);
static_assert(match_length(284).value().base + 31 == 258, "symbol 284 reaches 258 as well");
static_assert(match_distance(4).value().base == 5 && match_distance(4).value().extra == 1);
static_assert(match_distance(29).value().base + (1u << 13) - 1 == 32'768 &&
              match_distance(29).value().extra == 13);
static_assert(!match_length(286).ok() && !match_distance(30).ok());

}  // namespace ruo::unpacker
