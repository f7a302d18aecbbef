// make_icon DIR SIZE...: draws the program's icon from the title picture, as it is shown (4:3,
// the middle square of it), and writes it as DIR/SIZE/ruo.png for each SIZE (in pixels, square),
// or, for the SIZE "scalable", as DIR/scalable/ruo.svg: the picture's own pixels as squares of
// its colours, which any size shows sharp. The build runs it for the installed icon sizes.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "display/embedded_title_picture.hpp"
#include "frontend/png_file.hpp"
#include "platform/vga.hpp"

namespace {

using namespace ruo;

// The picture's 320 x 200 pixels are shown 320 x 240; the icon is the middle 240 x 240 of that.
constexpr double kShownWidth = 320.0;
constexpr double kShownHeight = 240.0;
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;
// Each icon pixel is the mean of this many by this many samples of the picture.
constexpr int kSamples = 8;

std::vector<std::uint8_t> draw_icon(int size) {
  const auto title = display::embedded_title_picture();
  const auto palette = title.subspan(display::kTitlePaletteOffset, display::kPaletteSize);
  const auto pixels = title.subspan(display::kTitlePixelsOffset, display::kScreenSize);
  const double left = (kShownWidth - kShownHeight) / 2;
  const double step = kShownHeight / size / kSamples;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      unsigned sum[3] = {0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double shown_x = left + ((x * kSamples + sx) + 0.5) * step;
          const double shown_y = ((y * kSamples + sy) + 0.5) * step;
          const int px = static_cast<int>(shown_x);
          const int py = static_cast<int>(shown_y * kPictureHeight / kShownHeight);
          const std::uint8_t index = pixels[static_cast<std::size_t>(py) * kPictureWidth + px];
          for (int c = 0; c < 3; ++c)
            sum[c] += platform::widen(palette[index * 3u + c]);
        }
      }
      for (int c = 0; c < 3; ++c) {
        rgb[(static_cast<std::size_t>(y) * size + x) * 3 + c] =
            static_cast<std::uint8_t>((sum[c] + kSamples * kSamples / 2) / (kSamples * kSamples));
      }
    }
  }
  return rgb;
}

// The middle square as SVG: one path a colour, each horizontal run of that colour's pixels a
// rectangle of it; the 200 rows are stretched to the square's 240 as the screen shows them.
std::string draw_svg() {
  const auto title = display::embedded_title_picture();
  const auto palette = title.subspan(display::kTitlePaletteOffset, display::kPaletteSize);
  const auto pixels = title.subspan(display::kTitlePixelsOffset, display::kScreenSize);
  const int left = static_cast<int>((kShownWidth - kShownHeight) / 2);
  const int right = left + static_cast<int>(kShownHeight);
  std::map<std::uint8_t, std::string> paths;  // by palette index: the same file every time
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = left; x < right;) {
      const std::uint8_t index = pixels[static_cast<std::size_t>(y) * kPictureWidth + x];
      int end = x + 1;
      while (end < right && pixels[static_cast<std::size_t>(y) * kPictureWidth + end] == index)
        ++end;
      char run[48];
      std::snprintf(run, sizeof run, "M%d %dh%dv1h-%dz", x - left, y, end - x, end - x);
      paths[index] += run;
      x = end;
    }
  }
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"240\" height=\"240\" "
      "viewBox=\"0 0 240 200\" preserveAspectRatio=\"none\" shape-rendering=\"crispEdges\">\n";
  for (const auto& [index, path] : paths) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", platform::widen(palette[index * 3u]),
                  platform::widen(palette[index * 3u + 1]),
                  platform::widen(palette[index * 3u + 2]));
    svg += "<path fill=\"" + std::string(colour) + "\" d=\"" + path + "\"/>\n";
  }
  return svg + "</svg>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_icon DIR SIZE|scalable...\n";
    return 2;
  }
  try {
    for (int i = 2; i < argc; ++i) {
      const std::string_view text = argv[i];
      if (text == "scalable") {
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / text;
        std::filesystem::create_directories(folder);
        std::ofstream out(folder / "ruo.svg", std::ios::binary);
        out << draw_svg();
        if (!out.flush())
          throw std::runtime_error((folder / "ruo.svg").string() + ": cannot write");
        continue;
      }
      int size = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
      if (error != std::errc{} || end != text.data() + text.size() || size < 16 || size > 1024) {
        std::cerr << "make_icon: '" << text << "' is not an icon size (16 to 1024)\n";
        return 2;
      }
      const std::filesystem::path folder = std::filesystem::path(argv[1]) / text;
      std::filesystem::create_directories(folder);
      frontend::write_png(folder / "ruo.png", size, size, draw_icon(size));
    }
  } catch (const std::exception& e) {
    std::cerr << "make_icon: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
