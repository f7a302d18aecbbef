// PNG files of pictures: 8 bits a channel, RGB, no alpha.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/vga.hpp"

namespace ruo::frontend {

// A new file of our own beside `path`, named ".NAME.PID.N.tmp" so that nothing else has it,
// opened for writing (close-on-exec), for writing a file whole before it is renamed into place.
// Throws FrontendError "<path>: <cause>" when none can be made.
struct FileBeside {
  std::filesystem::path path;
  int fd = -1;
};
FileBeside create_beside(const std::filesystem::path& path);
// The temporary name ".NAME.PID.N.tmp" beside `path` for attempt N.
std::filesystem::path name_beside(const std::filesystem::path& path, int attempt);

// `rgb` holds height rows of width pixels, 3 bytes each. Throws FrontendError "<path>: <cause>"
// when the file cannot be written whole.
void write_png(const std::filesystem::path& path, int width, int height,
               std::span<const std::uint8_t> rgb);

// The same into a new file at `path`, never over one that is there: false when `path` exists.
// A picture that cannot be written whole is removed again and throws FrontendError.
bool write_new_png(const std::filesystem::path& path, int width, int height,
                   std::span<const std::uint8_t> rgb);

inline void write_png(const std::filesystem::path& path, const platform::Scanout& scanout) {
  write_png(path, platform::Scanout::kWidth, platform::Scanout::kHeight, scanout.rgb);
}

}  // namespace ruo::frontend
