// Finding a ZIP archive's end record (end of central directory) by searching backward from the
// archive's end in blocks.
//
// The blocks are read into the block buffer (the first 4,096 bytes of InflateWindow): the last
// 4,096 bytes first (or the whole archive when it is shorter), then blocks that start 4,074 bytes
// earlier each time, so that consecutive blocks overlap by 22 bytes, the length of an end record
// without its comment; the last block read starts at offset 0 and is shortened to end 22 bytes
// after the start of the block before it. In each block the places 0 to L - 21 are looked at, so
// every offset of the archive from 0 to S - 21 is looked at, and an end record that straddles two
// blocks is found whole in the block that holds its start.
//
// Which place is the end record: an archive comment may hold the signature's four bytes, so the
// last place is not always the record. The search takes the last place whose comment length
// reaches exactly to the archive's end (place + 22 + comment length = S). The first block that
// holds such a place ends the search; for an ordinary archive that is the first block holding
// the signature at all, so the reads are one block for a comment of up to 4,074 bytes. Where a
// block holds the signature but no such place, the search goes on to earlier blocks as long as a
// record there could still reach the end (a comment has at most 65,535 bytes). Where no place
// reaches the end (bytes appended after the archive), the last place found is the record, and
// its block is read again if another block has been read since.
#pragma once

#include <cstdint>

#include "unpacker/module.hpp"
#include "unpacker/zip_format.hpp"

namespace ruo::unpacker {

// Block length and step of the search: consecutive blocks overlap by an end record's length.
using zip::kEndRecordLength;
inline constexpr std::uint16_t kSearchBlockLength = 4'096;                           // 0x1000
inline constexpr std::uint16_t kSearchStep = kSearchBlockLength - kEndRecordLength;  // 0x0FEA
static_assert(kSearchStep == 4'074);
// The places looked at in a block of length L are 0 to L - (kEndRecordLength - 1): one less than
// a whole record would need, as the blocks' overlap makes up for it.
inline constexpr std::uint16_t kSignatureSearchMargin = 18;  // count = L - 18, places 0..count-3

// The segment offset of the last place in the block at which the 4-byte pattern stands, or 0.
// The places looked at are the block's bytes 0 to count - 3; a count below 3 looks at none.
std::uint16_t find_last_signature(const Segment& segment, std::uint16_t pattern,
                                  std::uint16_t block, std::uint16_t count);

// Runs the search and leaves the result in the segment's search-result word: the offset in the
// segment at which the end record stands in the block buffer, or 0 when the archive has none.
// Returns the same value.
std::uint16_t find_end_record(Module& module);

}  // namespace ruo::unpacker
