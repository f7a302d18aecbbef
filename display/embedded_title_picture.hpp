// The TitlePicture as the program carries it: the bytes of data/title.rix, which the build turns
// into a generated source file (cmake/embed_title_picture.cmake).
#pragma once

#include <cstdint>
#include <span>

#include "display/title_picture.hpp"

namespace ruo::display {

std::span<const std::uint8_t, kTitlePictureSize> embedded_title_picture();

}  // namespace ruo::display
