// The DOS function numbers (AH of an INT 21h request) that the program, its unpacker and the
// hosted DOS use.
#pragma once

#include <cstdint>

namespace ruo::platform::dos_function {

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

}  // namespace ruo::platform::dos_function
