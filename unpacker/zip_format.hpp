// The ZIP records the walk reads, as the ZIP format lays them out: their fixed lengths, their
// signatures and the offsets of the fields that are used. All numbers are little-endian.
#pragma once

#include <array>
#include <cstdint>

namespace ruo::unpacker::zip {

// End of central directory record, without its comment.
inline constexpr std::uint16_t kEndRecordLength = 22;
inline constexpr std::uint16_t kEndEntryCount = 10;       // total entries, 16 bits
inline constexpr std::uint16_t kEndDirectorySize = 12;    // 32 bits
inline constexpr std::uint16_t kEndDirectoryOffset = 16;  // 32 bits
inline constexpr std::uint16_t kEndCommentLength = 20;    // 16 bits

// Central directory entry, followed by its name, extra field and comment.
inline constexpr std::uint16_t kCentralEntryLength = 46;
inline constexpr std::uint16_t kEntryMethod = 10;
inline constexpr std::uint16_t kEntryCrc = 16;
inline constexpr std::uint16_t kEntryCompressedSize = 20;
inline constexpr std::uint16_t kEntryNameLength = 28;
inline constexpr std::uint16_t kEntryExtraLength = 30;
inline constexpr std::uint16_t kEntryCommentLength = 32;
inline constexpr std::uint16_t kEntryLocalHeaderOffset = 42;

// Local file header, followed by its own name and extra field, then the member's data.
inline constexpr std::uint16_t kLocalHeaderLength = 30;
inline constexpr std::array<std::uint8_t, 4> kLocalHeaderSignature = {0x50, 0x4B, 0x03, 0x04};
inline constexpr std::uint16_t kLocalNameLength = 26;
inline constexpr std::uint16_t kLocalExtraLength = 28;

}  // namespace ruo::unpacker::zip
