// PNG files of pictures: 8 bits a channel, RGB, no alpha.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/vga.hpp"

namespace ruo::frontend {

// `rgb` holds height rows of width pixels, 3 bytes each. Throws FrontendError "<path>: <cause>"
// when the file cannot be written whole.
void write_png(const std::filesystem::path& path, int width, int height,
               std::span<const std::uint8_t> rgb);

inline void write_png(const std::filesystem::path& path, const platform::Scanout& scanout) {
  write_png(path, platform::Scanout::kWidth, platform::Scanout::kHeight, scanout.rgb);
}

}  // namespace ruo::frontend
