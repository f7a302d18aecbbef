// The Huffman tables of a block: the fixed code's set-up and the reading of a dynamic header.
// Both build the literal/length and the distance CodeTable of the block afresh, and neither
// touches the window.
#pragma once

#include "unpacker/bit_reader.hpp"
#include "unpacker/inflate_status.hpp"
#include "unpacker/segment.hpp"

namespace ruo::unpacker {

// Block type 1: litlen_count = 288, dist_count = 32, the fixed lengths of RFC 1951 3.2.6 (286 and
// 287 and the distances 30 and 31 included) and both tables. Reads no bits.
void build_fixed_tables(Segment& segment);

// Block types 2 and 3: reads HLIT, HDIST, HCLEN, the code-length lengths and the list of
// litlen_count + dist_count code lengths, and builds the code-length, literal/length and distance
// tables. Returns with the bit reader at the block's first symbol, or with the fault that ends
// the member: a code set that is not usable, a code-length symbol without a code, a run past
// the list's end (bad_data), or a header that runs past the input's end (out_of_input).
InflateStatus read_dynamic_header(Segment& segment, BitReader& bits);

}  // namespace ruo::unpacker
