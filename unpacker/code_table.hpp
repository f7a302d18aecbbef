// CodeTable: the decoding table of one alphabet of a deflate stream, in the unpacker's segment,
// and the walk through its node area. The table builder that fills it is build_code_table, with
// the block's other table set-ups in huffman_tables.hpp.
//
// A table has two parts.
//
// Direct table: 256 signed 16-bit entries, indexed by the next 8 bits of the stream with the
// first bit to arrive lowest (the low half of the BitReader's buffer).
//   entry >= 0         a symbol whose code is 8 bits or shorter. A code of L bits fills every
//                      index whose low L bits are its bits in stream order, 2^(8 - L) entries.
//                      The code length is not in the table: the decoder takes it from the
//                      symbol's byte in the lengths buffer of the alphabet.
//   entry = kNoCode    no code begins with these 8 bits.
//   other entry < 0    a reference to the first tree node that all codes longer than 8 bits
//                      beginning with these 8 bits share.
//
// Node area: nodes of two signed 16-bit children, the first for a next bit of 0, the second
// for 1, with the same three kinds of value. The node allocated k-th (from 0) starts at word 2k
// of the area; a reference to it holds ~(2k), the complement of that word index. References are
// therefore odd negative numbers and never collide with kNoCode, the complement of 1.
//
// Capacity: a complete code in which n codes are longer than 8 bits needs fewer than n nodes, so
// 288 nodes hold any literal/length code and 52 any distance code. The builder accepts only sets
// of lengths that make a complete code, the single code of one bit that deflate allows for a lone
// distance, or no code at all; the last two leave entries at kNoCode and need no node.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "unpacker/memory_map.hpp"
#include "unpacker/segment.hpp"
#include "unpacker/segment_words.hpp"

namespace ruo::unpacker {

struct CodeTable {
  map::Offset direct;           // 256 entries of 16 bits
  map::Offset nodes;            // node_capacity nodes of 4 bytes
  std::uint16_t node_capacity;  // 0: codes of up to 8 bits only
};

inline constexpr CodeTable kLitlenTable{map::kLitlenDirect, map::kLitlenNodes,
                                        map::kLitlenNodeCount};
inline constexpr CodeTable kDistTable{map::kDistDirect, map::kDistNodes, map::kDistNodeCount};
// Code-length codes are at most 7 bits long (3-bit length fields): no node area.
inline constexpr CodeTable kCodeLengthTable{map::kCodeLengthDirect, 0, 0};

inline constexpr std::int16_t kNoCode = ~1;
inline constexpr unsigned kDirectBits = 8;
inline constexpr unsigned kDirectEntries = 1u << kDirectBits;
inline constexpr unsigned kMaxCodeLength = 15;  // deflate's longest code
// A code of 15 bits is found through 7 nodes after the direct entry.
inline constexpr unsigned kMaxNodeSteps = kMaxCodeLength - kDirectBits;
static_assert(kMaxNodeSteps == 7, "the node steps fit the 8 bits that follow the direct index");

// Result of a walk through the node area.
struct TreeWalk {
  std::int16_t symbol;  // kNoCode when the walk met a child that no code filled
  unsigned steps;       // the bits it took, 1 to kMaxNodeSteps
};

// A table that breaks its own rules: the program's fault, never the stream's.
[[noreturn]] inline void code_table_broken(const char* what) {
  std::fprintf(stderr, "ruo: internal error in the unpacker's code tables: %s\n", what);
  std::abort();
}

// tree_walk: the symbol of a code longer than 8 bits. `reference` is the (negative) direct
// entry; `bits` holds the stream's bits after the first 8, the next one lowest.
inline TreeWalk tree_walk(const std::uint8_t* segment, const CodeTable& table,
                          std::int16_t reference, unsigned bits) {
  const ConstSegmentWords<std::int16_t> nodes(segment + table.nodes);
  const unsigned words = 2u * table.node_capacity;
  std::int16_t entry = reference;
  for (unsigned steps = 1; steps <= kMaxNodeSteps; ++steps) {
    // A reference holds the complement of an even word index inside the node area; kNoCode,
    // the complement of 1, is the one odd value.
    const auto word = static_cast<std::uint16_t>(~entry);
    if ((word & 1u) != 0 || word >= words) {
      if (entry == kNoCode) return {kNoCode, steps};
      code_table_broken("a node reference past the node area");
    }
    const unsigned child = word + (bits & 1u);
    entry = nodes[child];
    bits >>= 1;
    if (entry >= 0) return {entry, steps};
  }
  code_table_broken("a code longer than 15 bits in a table");
}

}  // namespace ruo::unpacker
