#include "frontend/png_file.hpp"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/frontend.hpp"

namespace ruo::frontend {

namespace {

constexpr int kBytesPerPixel = 3;
// Attempts at a fresh temporary name before giving up; each is taken only if nothing has it.
constexpr int kTemporaryNameAttempts = 100;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& cause) {
  throw FrontendError(path.string() + ": " + cause);
}

// A file of our own beside `path`, opened for writing; it did not exist before.
std::pair<std::filesystem::path, std::FILE*> create_beside(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string name = ".";
    name += path.filename().string();
    name += '.';
    name += std::to_string(getpid());
    name += '.';
    name += std::to_string(attempt);
    name += ".tmp";
    std::filesystem::path temporary = path;
    temporary.replace_filename(name);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) fail(path, std::strerror(errno));
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      const int cause = errno;
      close(fd);
      unlink(temporary.c_str());
      fail(path, std::strerror(cause));
    }
    return {temporary, file};
  }
  fail(path, std::strerror(EEXIST));
}

}  // namespace

// The picture is written to a new file of its own and renamed over `path` when complete: a
// reader never sees half a picture, a failed write leaves nothing behind, and whatever was at
// `path` (a symbolic link too) is replaced, never written through.
void write_png(const std::filesystem::path& path, int width, int height,
               std::span<const std::uint8_t> rgb) {
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * height * kBytesPerPixel) {
    std::fprintf(stderr, "ruo: write_png: %d x %d pixels in %zu bytes\n", width, height,
                 rgb.size());
    std::abort();
  }
  const auto [temporary, file] = create_beside(path);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  errno = 0;
  const bool written =
      png_image_write_to_stdio(&image, file, 0, rgb.data(), width * kBytesPerPixel, nullptr) != 0;
  std::string cause;
  if (!written) {
    cause = errno != 0 ? std::strerror(errno) : image.message;
    png_image_free(&image);
  }
  errno = 0;
  if (std::fclose(file) != 0 && cause.empty()) cause = std::strerror(errno);
  if (cause.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
    cause = std::strerror(errno);
  }
  if (cause.empty()) return;
  unlink(temporary.c_str());
  fail(path, cause);
}

}  // namespace ruo::frontend
