// The program image: where everything of the program lies in the hosted PC's memory. This is the
// one place that knows the whole layout; the layers below meet only through these addresses.
//
//   program_base (10000h)  the program segment: 100h bytes of program segment prefix, with the
//                          RealModeRegisters block at C4h, then code addresses, the data file name
//                          and the title picture
//   next paragraph         the unpacker module's 64 KB segment
//   after it, to A0000h    the low region of the extender
//   110000h to the end     the high region, the extended-memory block
#pragma once

#include <cstdint>

#include "host/extender.hpp"
#include "platform/machine.hpp"

namespace ruo::app {

inline constexpr platform::LinearAddress kProgramBase = 0x10000;

// Program pointers of the program's code: protected-mode routines registered at these addresses.
inline constexpr host::ProgramPointer kMemoryFileServiceCode = 0x0100;

// Program pointers of the image's data.
inline constexpr host::ProgramPointer kDataFileName = 0x1000;  // "ruo.kvf", zero-terminated
inline constexpr host::ProgramPointer kTitlePicture = 0x1010;  // 64,778 bytes, RIX3
inline constexpr std::uint32_t kTitlePictureSize = 64'778;
inline constexpr host::ProgramPointer kImageEnd = kTitlePicture + kTitlePictureSize;

struct ProgramImage {
  host::ExtenderLayout layout;
  std::uint16_t unpacker_segment = 0;
};

// Writes the image's data into memory and says where the regions are.
ProgramImage lay_out_program(platform::Machine& machine);

}  // namespace ruo::app
