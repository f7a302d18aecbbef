// The program-wide state that the driver sets up and the other phases share. Every pointer is a
// program pointer (an offset from program_base), every size and position unsigned 32-bit.
#pragma once

#include <cstdint>

#include "host/extender.hpp"

namespace ruo::host {

// The data file held whole in memory. Always 0 <= position <= size.
struct ArchiveImage {
  std::uint32_t size = 0;
  ProgramPointer base = 0;
  std::uint32_t position = 0;
};

struct OutputBuffer {
  static constexpr std::uint32_t kSize = 300'000;  // 0x493E0
  ProgramPointer base = 0;
  ProgramPointer write_pointer = 0;
};

struct ProgramState {
  ProgramPointer screen_ptr = 0;
  ArchiveImage archive;
  OutputBuffer output;
  // Where the program image holds the data file name and the title picture.
  ProgramPointer data_file_name = 0;
  ProgramPointer title_picture = 0;
};

}  // namespace ruo::host
