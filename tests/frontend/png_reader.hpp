// Reads a PNG back as 8-bit RGB, for checking what was written.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ruo::test {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // The RGB bytes of pixel (x, y), packed as 0xRRGGBB.
  std::uint32_t at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
};

// Nothing when the file is missing or no PNG. The bit depth and colour type are the file's own,
// from its header (IHDR, the first chunk: bytes 24 and 25 of the file).
struct PngFile {
  RgbImage image;
  int bit_depth = 0;
  int color_type = 0;  // 2: RGB
};

inline std::optional<PngFile> read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  PngFile file;
  {
    std::ifstream in(path, std::ios::binary);
    char header[26] = {};
    in.read(header, sizeof header);
    file.bit_depth = static_cast<unsigned char>(header[24]);
    file.color_type = static_cast<unsigned char>(header[25]);
  }
  image.format = PNG_FORMAT_RGB;
  file.image.width = static_cast<int>(image.width);
  file.image.height = static_cast<int>(image.height);
  file.image.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, file.image.rgb.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return file;
}

}  // namespace ruo::test
