#include "unpacker/huffman_tables.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "unpacker/byte_order.hpp"
#include "unpacker/segment_words.hpp"

namespace ruo::unpacker {

namespace {

constexpr std::uint16_t kFixedLitlenCount = 288;
constexpr std::uint16_t kFixedDistCount = 32;
constexpr std::uint16_t kLitlenBase = 257;  // HLIT + 257 symbols
constexpr std::uint16_t kCodeLengthSymbols = 19;
constexpr std::uint16_t kCodeLengthBase = 4;  // HCLEN + 4 lengths follow
constexpr unsigned kListCapacity = 320;       // 288 literal/length + 32 distance lengths
static_assert(map::kLitlenLengths + kListCapacity == map::kDistLengths,
              "the whole list of a dynamic header fits the literal/length lengths buffer");

// Code-length symbols 16, 17 and 18: extra bits and the smallest run.
constexpr unsigned kRepeatPrevious = 16;
constexpr unsigned kRepeatZero = 17;
constexpr unsigned kRepeatZeroLong = 18;

constexpr unsigned kLengthLimit = 16;  // lengths 0 to 15 are counted; next codes go up to 16
constexpr std::uint16_t kMaxSymbols = 288;
static_assert(map::kSymbolCodes + 2 * kMaxSymbols == map::kInflateWindow,
              "the builder's code list holds a code for each literal/length symbol");
static_assert(2 * kLengthLimit == 32 && map::kLengthCounts + 32 <= map::kDistCount);
static_assert(2 * (kLengthLimit + 1) == 34 && map::kNextCode + 34 <= map::kBuilderCount);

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

// Reverses the low `length` bits (1 to 16) of `code`.
std::uint16_t reversed(std::uint16_t code, unsigned length) {
  const unsigned r = kReversedBytes[code & 0xFF] << 8 | kReversedBytes[code >> 8];
  return static_cast<std::uint16_t>(r >> (16 - length));
}

// The Kraft sum of the counted lengths against the code space.
CodeSet classify(const std::array<std::uint16_t, kLengthLimit>& counts) {
  std::int32_t left = 1;  // free code space, in codes of the current length
  std::uint32_t codes = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    left = left * 2 - counts[length];
    if (left < 0) return CodeSet::over_subscribed;
    codes += counts[length];
  }
  if (left == 0) return CodeSet::complete;
  if (codes == 0) return CodeSet::empty;
  if (codes == 1 && counts[1] == 1) return CodeSet::single;
  return CodeSet::incomplete;
}

}  // namespace

// The builder works on plain arrays and leaves in the segment what working there step by step
// would leave: its scratch (the symbols per code length, the next code of each length 1 to 16,
// each symbol's code, the symbol count and then the next free node), the direct table and the
// nodes it allocated. The direct table's short codes are entered in the code's order
// (enter_short_codes); it ends as entering each code at every index it fills would leave it.
CodeSet build_code_table(Segment& segment, std::uint16_t count, map::Offset lengths,
                         const CodeTable& table, CanonicalCode* order) {
  if (count > kMaxSymbols) code_table_broken("more symbols than an alphabet has");
  std::uint8_t* const bytes = segment.bytes().data();
  const std::uint8_t* const length_of = bytes + lengths;
  segment.write16(map::kBuilderTable, table.direct);
  segment.write16(map::kBuilderCount, count);

  // 1. Symbols per code length.
  std::array<std::uint16_t, kLengthLimit> counts{};
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    if (length_of[symbol] > kMaxCodeLength) code_table_broken("a code length above 15");
    ++counts[length_of[symbol]];
  }
  store_le16_words(bytes + map::kLengthCounts, counts.data(), kLengthLimit);
  const CodeSet set = classify(counts);
  if (!usable(set)) return set;

  // 2. The first code of each length, in 16-bit arithmetic; where each length's symbols begin
  // in the code's order.
  std::array<std::uint16_t, kLengthLimit + 1> next{};
  std::array<unsigned, kLengthLimit + 1> at{};
  CanonicalCode own;
  CanonicalCode& c = order != nullptr ? *order : own;
  c.alphabet = count;
  c.coded = count - counts[0];
  c.complete = set == CodeSet::complete;
  c.counts[0] = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length)
    c.counts[length] = counts[length];
  for (unsigned length = 2; length <= kLengthLimit; ++length) {
    next[length] = static_cast<std::uint16_t>((next[length - 1] + counts[length - 1]) * 2);
    at[length] = at[length - 1] + counts[length - 1];
  }

  // 3 and 4. Codes in symbol order, each reversed so that the bit sent first is bit 0; each
  // symbol with a code also in its place in the code's order, and those longer than the direct
  // table's bits listed.
  std::array<std::uint16_t, kMaxSymbols> codes;
  std::array<std::uint16_t, kMaxSymbols> long_symbols;
  unsigned long_count = 0;
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned length = length_of[symbol];
    std::uint16_t code = 0;
    if (length != 0) code = next[length]++;
    codes[symbol] = length >= 2 ? reversed(code, length) : code;
    if (length == 0) continue;
    const unsigned k = at[length]++;
    c.symbols[k] = static_cast<std::uint16_t>(symbol);
    c.codes[k] = codes[symbol];
    c.lengths[k] = static_cast<std::uint8_t>(length);
    if (length > kDirectBits) long_symbols[long_count++] = static_cast<std::uint16_t>(symbol);
  }
  store_le16_words(bytes + map::kNextCode + 2, next.data() + 1, kLengthLimit);
  store_le16_words(bytes + map::kSymbolCodes, codes.data(), count);

  // 5. The direct table: the codes of up to 8 bits, the rest of it empty.
  std::array<std::int16_t, kDirectEntries> direct;
  enter_short_codes(direct.data(), kDirectBits, c, kNoCode,
                    [&c](unsigned k, unsigned) { return static_cast<std::int16_t>(c.symbols[k]); });
  unsigned free = 0;  // the next free node, in bytes

  // 6. The longer codes, from the highest symbol down.
  std::array<std::int16_t, 2 * kMaxSymbols> nodes;
  while (long_count > 0) {
    const unsigned symbol = long_symbols[--long_count];
    const unsigned length = length_of[symbol];
    const unsigned code = codes[symbol];
    const auto value = static_cast<std::int16_t>(symbol);
    // The entry being followed: a direct entry first, then a child in the node area.
    std::int16_t* entry = &direct[code & (kDirectEntries - 1)];
    for (unsigned bit = kDirectBits; bit < length; ++bit) {
      if (*entry == kNoCode) {
        if (free / map::kNodeSize >= table.node_capacity) code_table_broken("node area full");
        const unsigned word = free / 2;
        nodes[word] = kNoCode;
        nodes[word + 1] = kNoCode;
        free += map::kNodeSize;
        *entry = static_cast<std::int16_t>(~word);
      } else if (*entry >= 0) {
        code_table_broken("a long code behind a short one");
      }
      entry = &nodes[static_cast<std::uint16_t>(~*entry) + ((code >> bit) & 1u)];
    }
    *entry = value;
  }
  store_le16_words(bytes + table.direct, direct.data(), kDirectEntries);
  store_le16_words(bytes + table.nodes, nodes.data(), free / 2);
  segment.write16(map::kBuilderCount, static_cast<std::uint16_t>(free));
  return set;
}

void build_fixed_tables(Segment& segment, BlockCodes* codes) {
  segment.write16(map::kLitlenCount, kFixedLitlenCount);
  segment.write16(map::kDistCount, kFixedDistCount);
  std::uint8_t* const lengths = segment.bytes().data() + map::kLitlenLengths;
  std::fill(lengths + 0, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  std::fill_n(segment.bytes().data() + map::kDistLengths, kFixedDistCount, 5);
  build_code_table(segment, kFixedLitlenCount, map::kLitlenLengths, kLitlenTable,
                   codes != nullptr ? &codes->litlen : nullptr);
  build_code_table(segment, kFixedDistCount, map::kDistLengths, kDistTable,
                   codes != nullptr ? &codes->dist : nullptr);
}

void FixedTables::set_up(Segment& segment) {
  struct Kept {
    std::array<std::uint8_t, fixed_build::bytes_written()> image;
    BlockCodes codes;
  };
  static const Kept kept = [&segment] {
    Kept k;
    build_fixed_tables(segment, &k.codes);
    if (segment.read16(map::kBuilderCount) != 0) code_table_broken("fixed distances took nodes");
    std::uint8_t* image = k.image.data();
    for (const fixed_build::Area& a : fixed_build::kWritten) {
      std::memcpy(image, segment.bytes().data() + a.offset, a.size);
      image += a.size;
    }
    return k;
  }();
  std::uint8_t* const bytes = segment.bytes().data();
  const std::uint8_t* image = kept.image.data();
  for (const fixed_build::Area& a : fixed_build::kWritten) {
    std::memcpy(bytes + a.offset, image, a.size);
    image += a.size;
  }
  codes_ = &kept.codes;
}

namespace {

// The list of a dynamic header being read: where it goes, its length, and the code-length code.
struct ListReading {
  std::uint8_t* list;
  unsigned total;
  ConstSegmentWords<std::int16_t> direct;
  const std::uint8_t* code_lengths;
};

// The stream's bits through the bit reader.
struct ReaderBits {
  BitReader& bits;
  bool more() const { return true; }
  unsigned peek8() const { return bits.peek8(); }
  void drop(unsigned n) { bits.drop(n); }
  unsigned read(unsigned n) { return bits.read(n); }
  InflateStatus no_code() const {
    return bits.sees_past_end() ? InflateStatus::out_of_input : InflateStatus::bad_data;
  }
  InflateStatus fault() const { return bits.fault(); }
};

// The stream's bits straight from the input buffer: bit `at` of the buffer is the next one, and
// reading goes on while an 8-byte load from its byte stays within the valid bytes (`last` is
// the last byte such a load may start at). Every bit looked at is in the input.
struct BufferBits {
  const std::uint8_t* in;
  std::uint32_t at;
  std::uint32_t last;
  bool more() const { return (at >> 3) <= last; }
  std::uint64_t ahead() const { return load_le64(in + (at >> 3)) >> (at & 7); }
  unsigned peek8() const { return static_cast<unsigned>(ahead() & 0xFF); }
  void drop(unsigned n) { at += n; }
  unsigned read(unsigned n) {
    const auto v = static_cast<unsigned>(ahead() & ((1u << n) - 1));
    at += n;
    return v;
  }
  static InflateStatus no_code() { return InflateStatus::bad_data; }
  static InflateStatus fault() { return InflateStatus::bad_data; }
};

// Reads symbols of the list from `filled` on while `b` has more; the fault that ends the member.
template <typename Bits>
std::optional<InflateStatus> read_list(Bits& b, const ListReading& r, unsigned& filled) {
  while (filled < r.total && b.more()) {
    const std::int16_t entry = r.direct[b.peek8()];
    if (entry < 0) return b.no_code();  // no code begins with these bits
    const auto symbol = static_cast<unsigned>(entry);
    b.drop(r.code_lengths[symbol]);
    if (symbol < kRepeatPrevious) {
      r.list[filled++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    unsigned run = 0;
    std::uint8_t value = 0;
    if (symbol == kRepeatPrevious) {
      run = b.read(2) + 3;
      // At the very start of the list the repeated value is 0.
      value = filled == 0 ? 0 : r.list[filled - 1];
    } else if (symbol == kRepeatZero) {
      run = b.read(3) + 3;
    } else if (symbol == kRepeatZeroLong) {
      run = b.read(7) + 11;
    }
    if (run > r.total - filled) return b.fault();
    std::fill_n(r.list + filled, run, value);
    filled += run;
  }
  return std::nullopt;
}

}  // namespace

InflateStatus read_dynamic_header(Segment& segment, BitReader& bits, BlockCodes* codes,
                                  HeaderPaths paths) {
  std::uint8_t* const bytes = segment.bytes().data();
  const auto litlen_count = static_cast<std::uint16_t>(bits.read(5) + kLitlenBase);
  const auto dist_count = static_cast<std::uint16_t>(bits.read(5) + 1);
  segment.write16(map::kLitlenCount, litlen_count);
  segment.write16(map::kDistCount, dist_count);

  std::uint8_t* const code_lengths = bytes + map::kCodeLengthLengths;
  std::fill_n(code_lengths, kCodeLengthSymbols, 0);
  const unsigned listed = bits.read(4) + kCodeLengthBase;
  for (unsigned i = 0; i < listed; ++i) {
    code_lengths[bytes[map::kCodeLengthOrder + i]] = static_cast<std::uint8_t>(bits.read(3));
  }
  if (!usable(build_code_table(segment, kCodeLengthSymbols, map::kCodeLengthLengths,
                               kCodeLengthTable))) {
    return bits.fault();
  }

  // The literal/length and the distance lengths, read as one list: while 8 bytes of the input
  // buffer lie ahead, from a plain look at its bits (the same symbols, runs and faults as the bit
  // reader's, which then takes over at the bit reached), the rest through the bit reader.
  const ListReading reading{
      bytes + map::kLitlenLengths, static_cast<unsigned>(litlen_count + dist_count),
      ConstSegmentWords<std::int16_t>(bytes + map::kCodeLengthDirect), code_lengths};
  unsigned filled = 0;
  const InflateInput& input = bits.input();
  if (paths == HeaderPaths::both && input.position() >= 2 &&
      input.valid() >= sizeof(std::uint64_t)) {
    BufferBits fast{input.bytes(), bits.position(),
                    input.valid() - static_cast<unsigned>(sizeof(std::uint64_t))};
    const std::optional<InflateStatus> fault = read_list(fast, reading, filled);
    bits.set_position(fast.at);
    if (fault) return *fault;
  }
  ReaderBits exact{bits};
  if (const std::optional<InflateStatus> fault = read_list(exact, reading, filled)) return *fault;
  if (bits.consumed_past_end()) return InflateStatus::out_of_input;

  std::memcpy(bytes + map::kDistLengths, reading.list + litlen_count, dist_count);
  if (!usable(build_code_table(segment, litlen_count, map::kLitlenLengths, kLitlenTable,
                               codes != nullptr ? &codes->litlen : nullptr)) ||
      !usable(build_code_table(segment, dist_count, map::kDistLengths, kDistTable,
                               codes != nullptr ? &codes->dist : nullptr))) {
    return InflateStatus::bad_data;
  }
  return InflateStatus::ok;
}

}  // namespace ruo::unpacker
