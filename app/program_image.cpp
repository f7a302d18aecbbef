/*
 * Writes the data file name and the title picture into the hosted machine's memory, then derives
 * from the image's end the segment and region addresses on which the extender and the unpacker
 * module are built.
 */
#include "app/program_image.hpp"

#include <cstring>

#include "display/embedded_title_picture.hpp"

namespace ruo::app {

namespace {

constexpr char kDataFileNameText[] = "ruo.kvf";
// The name takes 8 bytes with its zero, inside the 10h before the picture.
static_assert(sizeof kDataFileNameText <= kTitlePicture - kDataFileName);
static_assert(kTitlePictureSize == display::kTitlePictureSize);

constexpr platform::LinearAddress next_paragraph(platform::LinearAddress a) {
  return (a + 15) & ~platform::LinearAddress{15};
}

}  // namespace

ProgramImage lay_out_program(platform::Machine& machine) {
  platform::Memory& memory = machine.memory();
  const auto name = memory.bytes(kProgramBase + kDataFileName, sizeof kDataFileNameText);
  std::memcpy(name.data(), kDataFileNameText, sizeof kDataFileNameText);
  const auto title = display::embedded_title_picture();
  std::memcpy(memory.bytes(kProgramBase + kTitlePicture, kTitlePictureSize).data(), title.data(),
              kTitlePictureSize);

  ProgramImage image;
  image.layout.program_base = kProgramBase;
  // The image ends at 20D1Ah, so the module starts at 20D20h, segment 20D2h, and the low region at
  // 30D20h.
  const platform::LinearAddress module = next_paragraph(kProgramBase + kImageEnd);
  image.unpacker_segment = static_cast<std::uint16_t>(module / 16);
  image.layout.low_begin = module + 0x10000;
  image.layout.low_limit = platform::kConventionalEnd;
  image.layout.high_begin = platform::kExtendedMemory;
  image.layout.high_limit = memory.end();
  return image;
}

}  // namespace ruo::app
