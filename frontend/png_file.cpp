#include "frontend/png_file.hpp"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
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
constexpr int kPngCompressionLevel = 1;     // Z_BEST_SPEED
constexpr int kPngCompressionStrategy = 0;  // Z_DEFAULT_STRATEGY
constexpr int kPngMemoryLevel = 5;          // a 4,096-entry hash table: it stays in the cache
constexpr int kPngFilter = PNG_FILTER_NONE;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& cause) {
  throw FrontendError(path.string() + ": " + cause);
}

}  // namespace

std::filesystem::path name_beside(const std::filesystem::path& path, int attempt) {
  std::string name = ".";
  name += path.filename().string();
  name += '.';
  name += std::to_string(getpid());
  name += '.';
  name += std::to_string(attempt);
  name += ".tmp";
  std::filesystem::path temporary = path;
  temporary.replace_filename(name);
  return temporary;
}

FileBeside create_beside(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::filesystem::path temporary = name_beside(path, attempt);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) fail(path, std::strerror(errno));
    return {temporary, fd};
  }
  fail(path, std::strerror(EEXIST));
}

namespace {

struct PngFailure {
  std::string cause;
  int write_errno = 0;
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  failure->write_errno = errno;
  failure->cause = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng's way out of an error is a longjmp, so nothing in here owns anything that needs a
// destructor: the C++ objects live in the caller.
bool encode(std::FILE* file, int width, int height, const std::uint8_t* rgb, PngFailure& failure) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Pictures of the VGA are large areas of one colour, every row repeated at least once: zlib's
  // fastest level with a small hash table, on the rows as they are (a repeated row is one long
  // match of the row before, a run of one colour one of the pixel before), writes them in a sixth
  // of the work of the default level and the adaptive filters, for files under twice as large.
  png_set_compression_level(png, kPngCompressionLevel);
  png_set_compression_strategy(png, kPngCompressionStrategy);
  png_set_compression_mem_level(png, kPngMemoryLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilter);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb + static_cast<std::size_t>(y) * width * kBytesPerPixel);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

void check_size(int width, int height, std::span<const std::uint8_t> rgb) {
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * height * kBytesPerPixel) {
    std::fprintf(stderr, "ruo: write_png: %d x %d pixels in %zu bytes\n", width, height,
                 rgb.size());
    std::abort();
  }
}

// Writes the PNG into the file open at `fd` and closes it; the cause when that failed, else empty.
std::string write_and_close(int fd, int width, int height, std::span<const std::uint8_t> rgb) {
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int cause = errno;
    close(fd);
    return std::strerror(cause);
  }
  PngFailure failure;
  std::string cause;
  if (!encode(file, width, height, rgb.data(), failure)) {
    cause = failure.write_errno != 0 ? std::strerror(failure.write_errno)
            : failure.cause.empty()  ? std::strerror(ENOMEM)
                                     : failure.cause;
  }
  errno = 0;
  if (std::fclose(file) != 0 && cause.empty()) cause = std::strerror(errno);
  return cause;
}

}  // namespace

// The picture is written to a new file of its own and renamed over `path` when complete: a
// reader never sees half a picture, a failed write leaves nothing behind, and whatever was at
// `path` (a symbolic link too) is replaced, never written through.
void write_png(const std::filesystem::path& path, int width, int height,
               std::span<const std::uint8_t> rgb) {
  check_size(width, height, rgb);
  const auto [temporary, fd] = create_beside(path);
  std::string cause = write_and_close(fd, width, height, rgb);
  if (cause.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
    cause = std::strerror(errno);
  }
  if (cause.empty()) return;
  unlink(temporary.c_str());
  fail(path, cause);
}

bool write_new_png(const std::filesystem::path& path, int width, int height,
                   std::span<const std::uint8_t> rgb) {
  check_size(width, height, rgb);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) fail(path, std::strerror(errno));
  const std::string cause = write_and_close(fd, width, height, rgb);
  if (cause.empty()) return true;
  unlink(path.c_str());
  fail(path, cause);
}

}  // namespace ruo::frontend
