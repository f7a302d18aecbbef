// The unpacker's 64 KB segment: where each of its variables, buffers and tables lies.
//
// Everything the module relies on is at a fixed offset of its one real-mode segment. Offsets
// 0x0004-0x071F are the module's code (here: the entry is registered at offset 4) with the texts
// it keeps beside it (the archive name, the CRC mismatch report). The bytes from 0x0722 to 0x0744
// are stored with the module; everything from kClearedBegin to kClearedEnd is set
// to zero at every entry. The stack and the central-directory buffer are not cleared.
//
// Areas that share bytes, and when:
// - The block buffer of the end-record search (up to 4,096 bytes) and the chunk buffer of the
//   stored copy (up to 39,778 bytes, reaching 0xA4E8) both lie at kInflateWindow. A stored chunk
//   runs over the window, its slack, the lengths buffers, the direct tables and the node areas;
//   all of those are rebuilt for every Huffman-coded block, so nothing is lost.
// - The output name may run on from kOutputName into kMemberName behind it: the member name is no
//   longer needed once the output name is built, and the copy runs forward with its destination
//   always before its source.
// - The builder's symbol count and its next free node share one word, used one after the other.
// - The stack grows down from kStackTop and the central directory is read up from it.
#pragma once

#include <cstdint>

#include "host/unpacker_contract.hpp"

namespace ruo::unpacker::map {

using Offset = std::uint16_t;

// The module's only entry, where the launch far-calls it.
inline constexpr Offset kEntry = host::kUnpackerEntryOffset;

inline constexpr Offset kHostStack = 0x0000;          // 4: host SP, then host SS
inline constexpr Offset kArchiveName = 0x0054;        // 12: "tarnvik.zip" and its zero
inline constexpr Offset kCrcMismatchText = 0x0060;    // 32: the CRC mismatch report, zero-ended
inline constexpr Offset kSignaturePattern = 0x0722;   // 4: 50 4B 05 06
inline constexpr Offset kCodeLengthOrder = 0x0726;    // 19: RFC 1951 3.2.7 order
inline constexpr Offset kBitMasks = 0x0739;           // 8: masks for 1 to 8 bits
inline constexpr Offset kMessageHandle = 0x0743;      // 2: host::kMessageHandle
inline constexpr Offset kSymbolCodes = 0x0747;        // 576: builder's code per symbol
inline constexpr Offset kInflateWindow = 0x0987;      // 36,864
inline constexpr Offset kWindowSlack = 0x9987;        // 258
inline constexpr Offset kLitlenLengths = 0x9A89;      // 320
inline constexpr Offset kDistLengths = 0x9BC9;        // 32
inline constexpr Offset kLitlenDirect = 0x9BE9;       // 512: 256 entries of 16 bits
inline constexpr Offset kDistDirect = 0x9DE9;         // 512
inline constexpr Offset kLitlenNodes = 0x9FE9;        // 1,152: 288 nodes of two 16-bit children
inline constexpr Offset kDistNodes = 0xA469;          // 208: 52 nodes
inline constexpr Offset kNextCode = 0xA539;           // 34: next code per length 0 to 16
inline constexpr Offset kBuilderCount = 0xA55D;       // 2: symbol count, then next free node
inline constexpr Offset kLengthCounts = 0xA55F;       // 32: codes per length 0 to 15
inline constexpr Offset kDistCount = 0xA581;          // 2: dist_count
inline constexpr Offset kOutputName = 0xA5B3;         // 80
inline constexpr Offset kMemberName = 0xA603;         // 1,088
inline constexpr Offset kCodeLengthLengths = 0xAA43;  // 19
inline constexpr Offset kOutputHandle = 0xAA57;       // 2
inline constexpr Offset kLitlenCount = 0xAA5B;        // 2: litlen_count
inline constexpr Offset kSearchResult = 0xAA5D;       // 2: end record's offset in the block, or 0
inline constexpr Offset kBuilderTable = 0xAA5F;       // 2: the direct table being built
inline constexpr Offset kLastFillSize = 0xAA63;       // 2: last_fill_size
inline constexpr Offset kFinalBlock = 0xAA65;         // 1: final_block
inline constexpr Offset kOutputPrefix = 0xAA67;       // 64: zero-terminated, empty
inline constexpr Offset kInflateInput = 0xAAA7;       // 2,048
inline constexpr Offset kCodeLengthDirect = 0xB2A7;   // 512
inline constexpr Offset kDirectoryStart = 0xB4AB;     // 2: holds kStackTop
inline constexpr Offset kArchiveHandle = 0xB4AD;      // 2
inline constexpr Offset kCrcRegister = 0xB4AF;        // 4
inline constexpr Offset kStackBottom = 0xB4B5;        // 1,534
inline constexpr Offset kStackTop = 0xBAB3;           // also the directory buffer's start
inline constexpr Offset kDirectoryBuffer = 0xBAB3;    // 17,741, to the end of the segment

inline constexpr std::uint32_t kSegmentSize = 0x10000;
inline constexpr std::uint32_t kWindowSize = 36'864;  // 0x9000
inline constexpr std::uint32_t kSlackSize = 258;      // the longest match's overrun
inline constexpr std::uint32_t kInputChunk = 2'048;
inline constexpr std::uint32_t kSearchBlock = 4'096;
inline constexpr std::uint32_t kStoredChunk = 39'778;  // 0x9B62: reaches 0xA4E8
inline constexpr std::uint32_t kOutputNameSize = 80;
inline constexpr std::uint32_t kMemberNameSize = 1'088;
inline constexpr std::uint32_t kOutputPrefixSize = 64;
inline constexpr std::uint32_t kCrcMismatchTextSize = 32;
// The module's code and the constants stored with it lie below this offset.
inline constexpr Offset kCodeEnd = 0x0720;
inline constexpr std::uint32_t kDirectoryBufferSize = kSegmentSize - kDirectoryBuffer;
inline constexpr std::uint32_t kLitlenNodeCount = 288;
inline constexpr std::uint32_t kDistNodeCount = 52;
inline constexpr std::uint32_t kNodeSize = 4;

inline constexpr Offset kClearedBegin = 0x0745;
inline constexpr Offset kClearedEnd = 0xB4B5;  // one past the last cleared byte
inline constexpr std::uint32_t kClearedSize = kClearedEnd - kClearedBegin;

static_assert(kClearedSize == 44'400 && kClearedSize == 0xAD70);
static_assert(kDirectoryBufferSize == 17'741 && kDirectoryBufferSize == 0x454D);
static_assert(kStackTop - kStackBottom == 1'534);
static_assert(kClearedEnd == kStackBottom, "the clearing stops where the stack begins");

// Each area ends at or before the next one begins.
static_assert(kHostStack + 4 <= kEntry);
static_assert(kArchiveName + 12 <= kCrcMismatchText);
static_assert(kCrcMismatchText + kCrcMismatchTextSize <= kCodeEnd);
static_assert(kCodeEnd <= kSignaturePattern);
static_assert(kSignaturePattern + 4 <= kCodeLengthOrder);
static_assert(kCodeLengthOrder + 19 <= kBitMasks);
static_assert(kBitMasks + 8 <= kMessageHandle);
static_assert(kMessageHandle + 2 == kClearedBegin, "the stored bytes end where clearing starts");
static_assert(kSymbolCodes + 288 * 2 == kInflateWindow);
static_assert(kInflateWindow + kWindowSize == kWindowSlack);
static_assert(kWindowSlack + kSlackSize == kLitlenLengths);
static_assert(kLitlenLengths + 320 == kDistLengths);
static_assert(kDistLengths + 32 == kLitlenDirect);
static_assert(kLitlenDirect + 512 == kDistDirect);
static_assert(kDistDirect + 512 == kLitlenNodes);
static_assert(kLitlenNodes + kLitlenNodeCount * kNodeSize == kDistNodes);
static_assert(kDistNodes + kDistNodeCount * kNodeSize == kNextCode);
static_assert(kNextCode + 34 <= kBuilderCount);
static_assert(kBuilderCount + 2 <= kLengthCounts);
static_assert(kLengthCounts + 32 <= kDistCount);
static_assert(kDistCount + 2 <= kOutputName);
static_assert(kOutputName + kOutputNameSize == kMemberName);
static_assert(kMemberName + kMemberNameSize == kCodeLengthLengths);
static_assert(kCodeLengthLengths + 19 <= kOutputHandle);
static_assert(kOutputHandle + 2 <= kLitlenCount);
static_assert(kLitlenCount + 2 <= kSearchResult);
static_assert(kSearchResult + 2 <= kBuilderTable);
static_assert(kBuilderTable + 2 <= kLastFillSize);
static_assert(kLastFillSize + 2 <= kFinalBlock);
static_assert(kFinalBlock + 1 <= kOutputPrefix);
static_assert(kOutputPrefix + kOutputPrefixSize == kInflateInput);
static_assert(kInflateInput + kInputChunk == kCodeLengthDirect);
static_assert(kCodeLengthDirect + 512 <= kDirectoryStart);
static_assert(kDirectoryStart + 2 <= kArchiveHandle);
static_assert(kArchiveHandle + 2 <= kCrcRegister);
static_assert(kCrcRegister + 4 <= kStackBottom);
static_assert(kStackTop == kDirectoryBuffer);
// The stored copy's chunk reaches 0xA4E8, over the window and the tables, not past the nodes.
static_assert(kInflateWindow + kStoredChunk - 1 == 0xA4E8);
static_assert(kInflateWindow + kStoredChunk <= kNextCode);
static_assert(kSearchBlock <= kWindowSize);

}  // namespace ruo::unpacker::map
