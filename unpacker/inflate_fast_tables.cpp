#include "unpacker/inflate_fast_tables.hpp"

#include <algorithm>

#include "unpacker/code_table.hpp"
#include "unpacker/inflate_match.hpp"

namespace ruo::unpacker {

namespace {

using fast::entry;

constexpr std::uint32_t kBadEntry = entry(fast::kBad, 0, 0);

// Each symbol's entry without its code length: made once, as constants; a code of L bits adds L
// to the bits it takes and its code-length field. Symbols without meaning are bad entries, which
// take no bits.
template <unsigned kSymbols, typename Coded>
constexpr std::array<std::uint32_t, kSymbols> entries_without_length(Coded coded_of,
                                                                     unsigned first_match) {
  std::array<std::uint32_t, kSymbols> t{};
  for (unsigned s = 0; s < kSymbols; ++s) {
    if (s < first_match) {
      t[s] = s < kEndOfBlock ? entry(fast::kLiteral, s, 0) : entry(fast::kEnd, 0, 0);
      continue;
    }
    const InflateResult<CodedValue> coded = coded_of(s);
    t[s] =
        coded.ok() ? entry(fast::kLength, coded.value().base, 0, coded.value().extra) : kBadEntry;
  }
  return t;
}
constexpr auto kLitlenEntries =
    entries_without_length<288>([](unsigned s) { return match_length(s); }, kFirstLength);
constexpr auto kDistEntries =
    entries_without_length<32>([](unsigned s) { return match_distance(s); }, 0);

constexpr std::uint32_t with_length(std::uint32_t e, unsigned length) {
  return e == kBadEntry ? e : e + (length << 8 | length);
}
static_assert(with_length(kLitlenEntries[200], 7) == entry(fast::kLiteral, 200, 7));
static_assert(with_length(kLitlenEntries[269], 9) == entry(fast::kLength, 19, 9, 2));
static_assert(with_length(kDistEntries[29], 5) == entry(fast::kLength, 24'577, 5, 13));

// The code `c`, its symbols' entries from `entries`, entered into `table` (at most `capacity`
// entries): a main table of 2^main_bits entries, then the sub-tables in the order of their
// prefixes.
//
// The codes up to the main bits are entered by enter_short_codes. In a complete code every main
// entry then holds a code or, for codes longer than the main bits, the prefix of a sub-table. An
// incomplete one (a lone code of one bit, or none) has its entries among bad ones.
void build_table(std::uint32_t* table, unsigned capacity, unsigned main_bits,
                 const CanonicalCode& c, const std::uint32_t* entries) {
  const unsigned main_size = 1u << main_bits;
  if (!c.complete && (c.coded > 1 || (c.coded == 1 && c.lengths[0] != 1))) {
    code_table_broken("an incomplete code beyond one");
  }
  unsigned k =
      enter_short_codes(table, main_bits, c, kBadEntry, [&c, entries](unsigned i, unsigned length) {
        return with_length(entries[c.symbols[i]], length);
      });

  // Codes longer than the main bits: a sub-table for each prefix, as large as its longest code
  // needs. Codes with one prefix follow each other; their longest is the first length at which
  // the codes still to come fill the prefix's whole share of the code space.
  std::array<unsigned, kMaxCodeLength + 2> left = c.counts;  // codes of each length to come
  unsigned used = main_size;
  unsigned prefix = main_size;  // none yet
  unsigned sub_bits = 0;
  std::uint32_t* sub = nullptr;
  for (unsigned length = main_bits + 1; length <= kMaxCodeLength; ++length) {
    for (; left[length] > 0; --left[length], ++k) {
      const unsigned code = c.codes[k];
      if ((code & (main_size - 1)) != prefix) {
        prefix = code & (main_size - 1);
        sub_bits = length - main_bits;
        unsigned filled = left[length];
        while (filled < (1u << sub_bits)) {
          ++sub_bits;
          filled = (filled << 1) + left[main_bits + sub_bits];
        }
        if (used + (1u << sub_bits) > capacity) code_table_broken("fast sub-tables full");
        table[prefix] = entry(fast::kSubTable, used, sub_bits);
        sub = table + used;
        used += 1u << sub_bits;
      }
      const std::uint32_t e = with_length(entries[c.symbols[k]], length);
      for (unsigned i = code >> main_bits; i < (1u << sub_bits); i += 1u << (length - main_bits))
        sub[i] = e;
    }
  }
}

// The literals of the main table, in the code's order.
struct Literals {
  unsigned count = 0;
  std::array<std::uint8_t, kEndOfBlock> values, lengths;
  std::array<std::uint16_t, kEndOfBlock> codes;
};

Literals main_literals(const CanonicalCode& c) {
  Literals l;
  for (unsigned k = 0; k < c.coded && c.lengths[k] < fast::kLitlenMainBits; ++k) {
    if (c.symbols[k] >= kEndOfBlock) continue;
    l.values[l.count] = static_cast<std::uint8_t>(c.symbols[k]);
    l.lengths[l.count] = c.lengths[k];
    l.codes[l.count] = c.codes[k];
    ++l.count;
  }
  return l;
}

// Main entries whose literal leaves room for a second literal code hold both: for each first
// literal, each second one that fits after it, the entries that begin with the two.
void pair_literals(std::uint32_t* table, const Literals& l) {
  constexpr unsigned kMainBits = fast::kLitlenMainBits;
  for (unsigned a = 0; a < l.count && l.lengths[a] + l.lengths[0] <= kMainBits; ++a) {
    const unsigned first_bits = l.lengths[a];
    for (unsigned b = 0; b < l.count && first_bits + l.lengths[b] <= kMainBits; ++b) {
      const unsigned bits = first_bits + l.lengths[b];
      const std::uint32_t e = entry(fast::kPair, l.values[a] | l.values[b] << 8, bits);
      for (unsigned i = l.codes[a] | l.codes[b] << first_bits; i < (1u << kMainBits);
           i += 1u << bits) {
        table[i] = e;
      }
    }
  }
}

// The code length of 6 to 8 bits that 7/8 of the literals have as the code estimates it.
unsigned common_literal_length(const CanonicalCode& c) {
  constexpr std::uint32_t kWhole = 1u << kMaxCodeLength;
  constexpr std::uint32_t kCommonShare = kWhole / 8 * 7;
  // The literals a length needs to be common: its share is 2^-length each.
  constexpr auto needed = [](unsigned length) {
    return (kCommonShare >> (kMaxCodeLength - length));
  };
  static_assert(needed(fast::kLastCommonLength) <= kEndOfBlock &&
                    needed(fast::kLastCommonLength + 1) > kEndOfBlock,
                "no longer length can be common: there are 256 literals");
  if (c.alphabet < kEndOfBlock) return 0;
  std::array<std::uint32_t, kMaxCodeLength + 1> literals{};
  for (unsigned k = 0; k < c.coded; ++k)
    literals[c.lengths[k]] += c.symbols[k] < kEndOfBlock ? 1u : 0u;
  for (unsigned length = fast::kFirstCommonLength; length <= fast::kLastCommonLength; ++length) {
    if (literals[length] >= needed(length)) return length;
  }
  return 0;
}

}  // namespace

void FastTables::build(const BlockCodes& codes) {
  common_length = common_literal_length(codes.litlen);
  build_table(litlen(), fast::kLitlenEntries, fast::kLitlenMainBits, codes.litlen,
              kLitlenEntries.data());
  pair_literals(litlen(), main_literals(codes.litlen));
  build_table(dist(), fast::kDistEntries, fast::kDistMainBits, codes.dist, kDistEntries.data());
}

}  // namespace ruo::unpacker
