// The Huffman tables of a block: the table builder, the fixed code's set-up and the reading of a
// dynamic header. Both set-ups build the literal/length and the distance CodeTable of the block
// afresh, and neither touches the window. The tables' format is in code_table.hpp.
#pragma once

#include <array>
#include <cstdint>

#include "unpacker/bit_reader.hpp"
#include "unpacker/canonical_code.hpp"
#include "unpacker/code_table.hpp"
#include "unpacker/inflate_status.hpp"
#include "unpacker/segment.hpp"

namespace ruo::unpacker {

// What a set of code lengths makes.
enum class CodeSet : std::uint8_t {
  complete,         // every bit pattern begins with exactly one code
  single,           // one code of 1 bit, nothing else (a lone distance code)
  empty,            // no code at all
  over_subscribed,  // more codes than the code space holds: not a prefix code
  incomplete,       // part of the code space without a code, beyond the two cases above
};

inline bool usable(CodeSet set) {
  return set == CodeSet::complete || set == CodeSet::single || set == CodeSet::empty;
}

// build_code_table: the canonical code (RFC 1951 3.2.2) of symbols 0 to count - 1, whose code
// lengths (0 to 15, 0 = no code) are the `count` bytes at `lengths`, entered into `table`. Works
// in the builder's scratch areas of the segment. A set that is not usable is not entered: the
// table then holds nothing that may be used. A usable set's code in the code's order goes to
// `order` as well, when given.
CodeSet build_code_table(Segment& segment, std::uint16_t count, map::Offset lengths,
                         const CodeTable& table, CanonicalCode* order = nullptr);

// Block type 1: litlen_count = 288, dist_count = 32, the fixed lengths of RFC 1951 3.2.6 (286 and
// 287 and the distances 30 and 31 included) and both tables. Reads no bits.
void build_fixed_tables(Segment& segment, BlockCodes* codes = nullptr);

// Every byte that build_fixed_tables writes: the counts, the lengths, the builder's scratch (the
// codes of all 288 symbols, the next codes of lengths 1 to 16, the counts per length, its count
// word and table pointer), both direct tables and the literal/length nodes it takes.
namespace fixed_build {
struct Area {
  map::Offset offset;
  std::uint16_t size;
};
// The 9-bit literal codes (symbols 144 to 255) share their first 8 bits in pairs: one node for
// each pair. No other fixed code is longer than 8 bits.
inline constexpr std::uint16_t kLitlenNodes = (255 - 144 + 1) / 2;
inline constexpr std::array<Area, 12> kWritten = {{
    {map::kLitlenCount, 2},
    {map::kDistCount, 2},
    {map::kLitlenLengths, 288},
    {map::kDistLengths, 32},
    {map::kSymbolCodes, 2 * 288},
    {map::kNextCode + 2, 2 * 16},
    {map::kLengthCounts, 2 * 16},
    {map::kBuilderCount, 2},
    {map::kBuilderTable, 2},
    {map::kLitlenDirect, 512},
    {map::kDistDirect, 512},
    {map::kLitlenNodes, kLitlenNodes* map::kNodeSize},
}};
inline constexpr std::uint32_t bytes_written() {
  std::uint32_t n = 0;
  for (const Area& a : kWritten)
    n += a.size;
  return n;
}
static_assert(bytes_written() == 2'216);
}  // namespace fixed_build

// build_fixed_tables for members of many fixed blocks, and for many members of one fixed block,
// which would otherwise cost two table builds every 10 bits of input (an empty fixed block is 10
// bits long) or every member. The process's first set-up is build_fixed_tables and keeps a copy
// of every byte it wrote (once, whichever thread comes first); every set-up copies those bytes
// into its segment. A fixed build reads nothing but what it writes itself, so the copy leaves the
// segment byte for byte as a rebuild would, for the price of copying 2,216 bytes.
class FixedTables {
 public:
  void set_up(Segment& segment);
  // The fixed code in the code's order (after a set-up).
  const BlockCodes& codes() const { return *codes_; }

 private:
  const BlockCodes* codes_ = nullptr;
};

// How a dynamic header's list of code lengths is read: from the input buffer's bits where 8
// bytes lie ahead, or through the bit reader alone (the reference the first is held to).
enum class HeaderPaths : std::uint8_t { both, bit_reader_only };

// Block types 2 and 3: reads HLIT, HDIST, HCLEN, the code-length lengths and the list of
// litlen_count + dist_count code lengths, and builds the code-length, literal/length and distance
// tables. Returns with the bit reader at the block's first symbol, or with the fault that ends
// the member: a code set that is not usable, a code-length symbol without a code, a run past
// the list's end (bad_data), or a header that runs past the input's end (out_of_input). The
// block's two codes in the code's order go to `codes`, when given.
InflateStatus read_dynamic_header(Segment& segment, BitReader& bits, BlockCodes* codes = nullptr,
                                  HeaderPaths paths = HeaderPaths::both);

}  // namespace ruo::unpacker
