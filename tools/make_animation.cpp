// make_animation: draws the bundled animation and packs it as a ZIP archive with one deflated
// member, anim/ruo.ani (data/ruo.kvf is this program's output).
//
//   make_animation OUTPUT.kvf [--png DIR]
//
// With --png it also writes every frame as DIR/frame_N.png the way the demo shows it (each pixel
// 4 wide and 7 tall, 320 x 420, of which the screen shows the top 400 lines) and all ten side
// by side as DIR/sheet.png.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.hpp"
#include "frontend/png_file.hpp"
#include "tools/animation/bundled_animation.hpp"

namespace {

using namespace ruo::tools::animation;

constexpr int kScaleX = 4;
constexpr int kScaleY = 7;

// A PNG file of the picture; false (the cause on stderr) when it cannot be written.
bool write_png(const std::string& path, int width, int height,
               const std::vector<std::uint8_t>& rgb) {
  try {
    ruo::frontend::write_png(path, width, height, rgb);
    return true;
  } catch (const ruo::frontend::FrontendError& e) {
    std::fprintf(stderr, "make_animation: %s\n", e.what());
    return false;
  }
}

// One frame as the screen shows it: DAC components widened as the VGA does, rows below the
// visible ones greyed out.
void draw_frame(const Frame& frame, std::vector<std::uint8_t>& rgb, int stride, int left) {
  for (int y = 0; y < kHeight * kScaleY; ++y) {
    const bool visible = y < 400;
    for (int x = 0; x < kWidth * kScaleX; ++x) {
      const std::uint8_t index =
          frame.pixels[static_cast<std::size_t>((y / kScaleY) * kWidth + x / kScaleX)];
      std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * stride + left + x) * 3];
      for (int c = 0; c < 3; ++c) {
        const int v = frame.palette[index * 3u + static_cast<unsigned>(c)];
        const int wide = (v << 2) | (v >> 4);
        out[c] = static_cast<std::uint8_t>(visible ? wide : wide / 4 + 40);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--png") == 0)) {
    std::fprintf(stderr, "usage: make_animation OUTPUT.kvf [--png DIR]\n");
    return 2;
  }
  const std::vector<Frame> frames = render_frames();
  const std::vector<std::uint8_t> archive = deflated_zip(kMemberName, animation_bytes(frames));

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(archive.data(), 1, archive.size(), out) != archive.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "make_animation: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }

  if (argc == 4) {
    const std::string dir = argv[3];
    const int w = kWidth * kScaleX, h = kHeight * kScaleY;
    std::vector<std::uint8_t> sheet(static_cast<std::size_t>(w + 8) * 5 * (h + 8) * 2 * 3, 0);
    for (int k = 0; k < kFrames; ++k) {
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
      draw_frame(frames[static_cast<std::size_t>(k)], rgb, w, 0);
      if (!write_png(dir + "/frame_" + std::to_string(k) + ".png", w, h, rgb)) return 1;
      const int sheet_w = (w + 8) * 5;
      const int col = k % 5, row = k / 5;
      for (int y = 0; y < h; ++y) {
        std::memcpy(
            &sheet[((static_cast<std::size_t>(row) * (h + 8) + y) * sheet_w + col * (w + 8)) * 3],
            &rgb[static_cast<std::size_t>(y) * w * 3], static_cast<std::size_t>(w) * 3);
      }
    }
    if (!write_png(dir + "/sheet.png", (w + 8) * 5, (h + 8) * 2, sheet)) return 1;
    // As a 4:3 monitor shows it: a pixel is then nearly square (6.7 wide, 7 tall), 8 x 8 here.
    constexpr int kSquare = 8;
    const int sw = (kWidth * kSquare + 8) * 5, sh = (kVisibleRows * kSquare + 8) * 2;
    std::vector<std::uint8_t> square(static_cast<std::size_t>(sw) * sh * 3, 0);
    for (int k = 0; k < kFrames; ++k) {
      const Frame& f = frames[static_cast<std::size_t>(k)];
      const int left = (k % 5) * (kWidth * kSquare + 8),
                top = (k / 5) * (kVisibleRows * kSquare + 8);
      for (int y = 0; y < kVisibleRows * kSquare; ++y) {
        for (int x = 0; x < kWidth * kSquare; ++x) {
          const std::uint8_t index =
              f.pixels[static_cast<std::size_t>((y / kSquare) * kWidth + x / kSquare)];
          for (int c = 0; c < 3; ++c) {
            const int v = f.palette[index * 3u + static_cast<unsigned>(c)];
            square[(static_cast<std::size_t>(top + y) * sw + left + x) * 3 +
                   static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((v << 2) | (v >> 4));
          }
        }
      }
    }
    if (!write_png(dir + "/sheet_4x3.png", sw, sh, square)) return 1;
  }
  return 0;
}
