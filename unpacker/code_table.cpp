/*
 * Turns the code lengths of an alphabet's symbols into a decoding table inside the segment. The
 * lengths are counted first, and a set that fails the check ends the build before the table is
 * touched. Otherwise the counts give the first code of each length, the symbols take their codes
 * in ascending order, and each code is entered bit-reversed in the direct table or, past 8 bits,
 * in the node area. Counts, next codes, the code list and the free-node position all live in the
 * segment, so each build overwrites the one before.
 */
#include "unpacker/code_table.hpp"

#include <cstdio>
#include <cstdlib>

#include "unpacker/byte_order.hpp"

namespace ruo::unpacker {

namespace {

constexpr unsigned kLengthLimit = 16;  // lengths 0 to 15 are counted; next codes go up to 16
constexpr std::uint16_t kMaxSymbols = 288;
static_assert(map::kSymbolCodes + 2 * kMaxSymbols == map::kInflateWindow,
              "the builder's code list holds a code for each literal/length symbol");
static_assert(2 * kLengthLimit == 32 && map::kLengthCounts + 32 <= map::kDistCount);
static_assert(2 * (kLengthLimit + 1) == 34 && map::kNextCode + 34 <= map::kBuilderCount);

// Reverses the low `length` bits of `code`.
std::uint16_t reversed(std::uint16_t code, unsigned length) {
  // For example, code 110 of length 3 (6) becomes 011 (3).
  unsigned r = 0;
  for (unsigned i = 0; i < length; ++i)
    r |= ((code >> i) & 1u) << (length - 1 - i);
  return static_cast<std::uint16_t>(r);
}

// The Kraft sum of the counted lengths against the code space.
CodeSet classify(const Segment& segment) {
  const auto count = [&](unsigned length) {
    return segment.read16(static_cast<map::Offset>(map::kLengthCounts + 2 * length));
  };
  // Each further bit doubles the free space, and the codes of that length take their share.
  // Lengths 1, 2, 2 give 2 - 1 = 1, then 2 - 2 = 0, which stays 0 up to length 15: complete.
  std::int32_t left = 1;  // free code space, in codes of the current length
  std::uint32_t codes = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    left = left * 2 - count(length);
    if (left < 0) return CodeSet::over_subscribed;
    codes += count(length);
  }
  if (left == 0) return CodeSet::complete;
  if (codes == 0) return CodeSet::empty;
  if (codes == 1 && count(1) == 1) return CodeSet::single;
  return CodeSet::incomplete;
}

}  // namespace

void code_table_broken(const char* what) {
  std::fprintf(stderr, "ruo: internal error in the unpacker's code tables: %s\n", what);
  std::abort();
}

CodeSet build_code_table(Segment& segment, std::uint16_t count, map::Offset lengths,
                         const CodeTable& table) {
  // The code list has 288 words and ends where the inflate window begins, so a larger count would
  // write into the window.
  if (count > kMaxSymbols) code_table_broken("more symbols than an alphabet has");
  std::uint8_t* const bytes = segment.bytes().data();
  const auto length_of = [&](unsigned symbol) -> unsigned {
    const unsigned length = bytes[lengths + symbol];
    // The length indexes the 16 counters, so a larger one would write past them.
    if (length > kMaxCodeLength) code_table_broken("a code length above 15");
    return length;
  };
  std::uint8_t* const counts = bytes + map::kLengthCounts;
  std::uint8_t* const next = bytes + map::kNextCode;
  std::uint8_t* const codes = bytes + map::kSymbolCodes;
  segment.write16(map::kBuilderCount, count);
  segment.write16(map::kBuilderTable, table.direct);

  // 1. Symbols per code length.
  for (unsigned length = 0; length < kLengthLimit; ++length)
    store_le16(counts + 2 * length, 0);
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    std::uint8_t* c = counts + 2 * length_of(symbol);
    store_le16(c, static_cast<std::uint16_t>(load_le16(c) + 1));
  }
  const CodeSet set = classify(segment);
  if (!usable(set)) return set;

  // 2. The first code of each length, in 16-bit arithmetic.
  store_le16(next + 2, 0);
  // Lengths 1, 2, 2 give first codes 0 and (0 + 1) * 2 = 2, hence 0, 10 and 11. At length 16 a
  // complete code gives 65,536, which wraps to 0 in the word.
  for (unsigned length = 2; length <= kLengthLimit; ++length) {
    const unsigned previous =
        load_le16(next + 2 * (length - 1)) + load_le16(counts + 2 * (length - 1));
    store_le16(next + 2 * length, static_cast<std::uint16_t>(previous * 2));
  }

  // 3 and 4. Codes in symbol order, each reversed so that the bit sent first is bit 0.
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned length = length_of(symbol);
    std::uint16_t code = 0;
    // A symbol without a code is listed as 0, which is also a real code; only its length tells
    // them apart.
    if (length != 0) {
      code = load_le16(next + 2 * length);
      store_le16(next + 2 * length, static_cast<std::uint16_t>(code + 1));
    }
    store_le16(codes + 2 * symbol, code);
  }
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned length = length_of(symbol);
    if (length >= 2)
      store_le16(codes + 2 * symbol, reversed(load_le16(codes + 2 * symbol), length));
  }

  // 5. An empty table.
  std::uint8_t* const direct = bytes + table.direct;
  for (unsigned i = 0; i < kDirectEntries; ++i) {
    store_le16(direct + 2 * i, static_cast<std::uint16_t>(kNoCode));
  }
  segment.write16(map::kBuilderCount, 0);  // now the next free node, in bytes

  // 6. The symbols from the highest down.
  for (unsigned symbol = count; symbol-- > 0;) {
    const unsigned length = length_of(symbol);
    if (length == 0) continue;
    const unsigned code = load_le16(codes + 2 * symbol);
    if (length <= kDirectBits) {
      // The bits above the code belong to whatever follows it. A 6-bit code with reversed value 5
      // fills entries 5, 69, 133 and 197.
      for (unsigned i = code; i < kDirectEntries; i += 1u << length) {
        store_le16(direct + 2 * i, static_cast<std::uint16_t>(symbol));
      }
      continue;
    }
    std::uint8_t* slot = direct + 2 * (code & (kDirectEntries - 1));
    // One node per bit past the eighth: a 10-bit code passes through two, chosen by bits 8 and 9.
    for (unsigned bit = kDirectBits; bit < length; ++bit) {
      auto entry = static_cast<std::int16_t>(load_le16(slot));
      if (entry == kNoCode) {
        const std::uint16_t free = segment.read16(map::kBuilderCount);
        // With a capacity of 0, the first long code stops here.
        if (free / map::kNodeSize >= table.node_capacity) code_table_broken("node area full");
        const auto word = static_cast<std::uint16_t>(free / 2);
        std::uint8_t* node = bytes + table.nodes + free;
        store_le16(node, static_cast<std::uint16_t>(kNoCode));
        store_le16(node + 2, static_cast<std::uint16_t>(kNoCode));
        segment.write16(map::kBuilderCount, static_cast<std::uint16_t>(free + map::kNodeSize));
        // The word index is always even, so its complement cannot equal kNoCode. The third node,
        // at byte 8, is word 4 and is stored as -5.
        entry = static_cast<std::int16_t>(~word);
        store_le16(slot, static_cast<std::uint16_t>(entry));
      } else if (entry >= 0) {
        code_table_broken("a long code behind a short one");
      }
      const auto word = static_cast<std::uint16_t>(~entry);
      slot = bytes + table.nodes + 2 * (word + ((code >> bit) & 1u));
    }
    store_le16(slot, static_cast<std::uint16_t>(symbol));
  }
  return set;
}

}  // namespace ruo::unpacker
