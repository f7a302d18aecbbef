// The DOS function numbers (AH of an INT 21h request) that the program, its unpacker and the
// hosted DOS use, and the codes some of them take in AL.
#pragma once

#include <cstdint>

namespace ruo::platform {

namespace dos_function {
inline constexpr std::uint8_t kSetDiskTransferArea = 0x1A;
inline constexpr std::uint8_t kCreate = 0x3C;
inline constexpr std::uint8_t kOpen = 0x3D;
inline constexpr std::uint8_t kClose = 0x3E;
inline constexpr std::uint8_t kRead = 0x3F;
inline constexpr std::uint8_t kWrite = 0x40;
inline constexpr std::uint8_t kDelete = 0x41;
inline constexpr std::uint8_t kSeek = 0x42;
inline constexpr std::uint8_t kFindFirst = 0x4E;
inline constexpr std::uint8_t kFindNext = 0x4F;
}  // namespace dos_function

// Open's access code, in the low three bits of AL.
namespace dos_access {
inline constexpr std::uint8_t kMask = 0x07;
inline constexpr std::uint8_t kRead = 0;
inline constexpr std::uint8_t kWrite = 1;
inline constexpr std::uint8_t kReadWrite = 2;
}  // namespace dos_access

// Seek's origin, in AL.
namespace dos_seek {
inline constexpr std::uint8_t kFromStart = 0;
inline constexpr std::uint8_t kFromHere = 1;
inline constexpr std::uint8_t kFromEnd = 2;
}  // namespace dos_seek

// AX of a request: the function in AH, its code in AL.
constexpr std::uint16_t dos_request(std::uint8_t function, std::uint8_t al = 0) {
  return static_cast<std::uint16_t>(function << 8 | al);
}

}  // namespace ruo::platform
