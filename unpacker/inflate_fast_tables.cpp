#include "unpacker/inflate_fast_tables.hpp"

#include <algorithm>

#include "unpacker/code_table.hpp"
#include "unpacker/inflate_match.hpp"

namespace ruo::unpacker {

namespace {

using fast::entry;

constexpr unsigned kMaxSymbols = 288;

// Each byte with its bits in the opposite order.
constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i)
      r |= ((b >> i) & 1u) << (7 - i);
    t[b] = static_cast<std::uint8_t>(r);
  }
  return t;
}();
constexpr std::uint32_t kBadEntry = entry(fast::kBad, 0, 0);

std::uint32_t litlen_entry(unsigned symbol, unsigned length) {
  if (symbol < kEndOfBlock) return entry(fast::kLiteral, symbol, length);
  if (symbol == kEndOfBlock) return entry(fast::kEnd, 0, length);
  const InflateResult<CodedValue> coded = match_length(symbol);
  if (!coded.ok()) return kBadEntry;
  return entry(fast::kLength, coded.value().base, length, coded.value().extra);
}

std::uint32_t dist_entry(unsigned symbol, unsigned length) {
  const InflateResult<CodedValue> coded = match_distance(symbol);
  if (!coded.ok()) return kBadEntry;
  return entry(fast::kLength, coded.value().base, length, coded.value().extra);
}

// The canonical code (RFC 1951 3.2.2) of the `count` symbols whose lengths are at `lengths`,
// entered into `table` (at most `capacity` entries): a main table of 2^main_bits entries, then
// the sub-tables in the order of their prefixes.
template <typename EntryOf>
void build_table(std::uint32_t* table, unsigned capacity, unsigned main_bits,
                 const std::uint8_t* lengths, unsigned count, EntryOf entry_of) {
  if (count > kMaxSymbols) code_table_broken("more symbols than an alphabet has");
  std::array<unsigned, kMaxCodeLength + 1> counts{};
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] > kMaxCodeLength) code_table_broken("a code length above 15");
    ++counts[lengths[s]];
  }
  counts[0] = 0;
  std::array<unsigned, kMaxCodeLength + 1> next{};
  for (unsigned length = 2; length <= kMaxCodeLength; ++length)
    next[length] = (next[length - 1] + counts[length - 1]) << 1;

  // Each symbol's code, reversed so that the bit sent first is bit 0.
  std::array<std::uint16_t, kMaxSymbols> codes{};
  for (unsigned s = 0; s < count; ++s) {
    const unsigned length = lengths[s];
    if (length == 0) continue;
    const unsigned code = next[length]++;
    const unsigned r = kReversedBytes[code & 0xFF] << 8 | kReversedBytes[code >> 8];
    codes[s] = static_cast<std::uint16_t>(r >> (16 - length));
  }

  // In a complete code every entry of the main table and of the sub-tables gets a code or a
  // reference: only an incomplete one (a lone code, or none) leaves entries to mark bad.
  std::uint32_t space = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length)
    space += counts[length] << (kMaxCodeLength - length);
  const bool complete = space == 1u << kMaxCodeLength;

  const unsigned main_size = 1u << main_bits;
  if (!complete) std::fill(table, table + main_size, kBadEntry);
  bool long_codes = false;
  for (unsigned s = 0; s < count; ++s) {
    const unsigned length = lengths[s];
    if (length == 0) continue;
    if (length > main_bits) {
      long_codes = true;
      continue;
    }
    const std::uint32_t e = entry_of(s, length);
    for (unsigned i = codes[s]; i < main_size; i += 1u << length)
      table[i] = e;
  }
  if (!long_codes) return;

  // A sub-table for each prefix of long codes, as large as its longest code needs.
  std::array<std::uint8_t, 1u << fast::kLitlenMainBits> longest{};
  std::array<std::uint16_t, kMaxSymbols> prefixes;  // in the order first met
  unsigned prefix_count = 0;
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] <= main_bits) continue;
    const unsigned prefix = codes[s] & (main_size - 1);
    if (longest[prefix] == 0) prefixes[prefix_count++] = static_cast<std::uint16_t>(prefix);
    longest[prefix] = std::max(longest[prefix], lengths[s]);
  }
  unsigned used = main_size;
  for (unsigned k = 0; k < prefix_count; ++k) {
    const unsigned prefix = prefixes[k];
    const unsigned sub_bits = longest[prefix] - main_bits;
    if (used + (1u << sub_bits) > capacity) code_table_broken("fast sub-tables full");
    table[prefix] = entry(fast::kSubTable, used, sub_bits);
    if (!complete) std::fill(table + used, table + used + (1u << sub_bits), kBadEntry);
    used += 1u << sub_bits;
  }
  for (unsigned s = 0; s < count; ++s) {
    const unsigned length = lengths[s];
    if (length <= main_bits) continue;
    const std::uint32_t reference = table[codes[s] & (main_size - 1)];
    std::uint32_t* const sub = table + fast::value_of(reference);
    const std::uint32_t e = entry_of(s, length);
    for (unsigned i = codes[s] >> main_bits; i < (1u << fast::code_bits(reference));
         i += 1u << (length - main_bits)) {
      sub[i] = e;
    }
  }
}

// Main entries whose literal leaves room for a second literal code hold both. Taken from the
// highest index down: the second literal's entry, at a lower index, is still a single one.
void pair_literals(std::uint32_t* table, const std::uint8_t* lengths, unsigned count) {
  constexpr unsigned kMainBits = fast::kLitlenMainBits;
  // Nothing to pair when no two literal codes fit together.
  unsigned shortest = kMaxCodeLength;
  for (unsigned s = 0; s < std::min(count, kEndOfBlock); ++s) {
    if (lengths[s] != 0) shortest = std::min<unsigned>(shortest, lengths[s]);
  }
  if (2 * shortest > kMainBits) return;
  for (unsigned i = 1u << kMainBits; i-- > 0;) {
    const std::uint32_t first = table[i];
    if (fast::kind_of(first) != fast::kLiteral) continue;
    const unsigned l1 = fast::code_bits(first);
    if (l1 >= kMainBits) continue;
    const std::uint32_t second = table[i >> l1];
    if (fast::kind_of(second) != fast::kLiteral) continue;
    const unsigned l2 = fast::code_bits(second);
    if (l1 + l2 > kMainBits) continue;
    table[i] = entry(fast::kPair, fast::value_of(first) | fast::value_of(second) << 8, l1 + l2);
  }
}

unsigned common_literal_length(const std::uint8_t* lengths, unsigned count) {
  constexpr std::uint32_t kWhole = 1u << kMaxCodeLength;
  constexpr std::uint32_t kCommonShare = kWhole / 8 * 7;
  if (count < kEndOfBlock) return 0;
  for (unsigned length = 6; length <= fast::kLitlenMainBits; ++length) {
    // One pass a length, which the compiler turns into a few vector compares.
    std::uint32_t codes = 0;
    for (unsigned s = 0; s < kEndOfBlock; ++s)
      codes += lengths[s] == length ? 1u : 0u;
    if (codes << (kMaxCodeLength - length) >= kCommonShare) return length;
  }
  return 0;
}

}  // namespace

void FastTables::build(const std::uint8_t* litlen_lengths, unsigned litlen_count,
                       const std::uint8_t* dist_lengths, unsigned dist_count) {
  build_table(litlen.data(), fast::kLitlenEntries, fast::kLitlenMainBits, litlen_lengths,
              litlen_count, litlen_entry);
  pair_literals(litlen.data(), litlen_lengths, litlen_count);
  common_length = common_literal_length(litlen_lengths, litlen_count);
  common_key = entry(fast::kLiteral, 0, common_length) & 0xFFFF;
  build_table(dist.data(), fast::kDistEntries, fast::kDistMainBits, dist_lengths, dist_count,
              dist_entry);
}

}  // namespace ruo::unpacker
