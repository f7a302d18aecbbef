// How true the terminal's colours are to the picture: every picture of the bundled demo (the
// title picture and one loop of the animation, as --capture writes them) drawn in half blocks at
// 160 x 50 cells in 24-bit colour and in each palette, and for each palette
//   - the mean OKLab distance (x 100, "dE") of its half-block pixels to the 24-bit ones,
//   - the mean OKLab chroma of its pixels against the 24-bit picture's, per picture (the lowest
//     ratio and the mean ratio).
//
//   bench_terminal_colours [CAPTURE_DIR]
//
// Without CAPTURE_DIR the demo is run (headless, virtual clock) into a temporary folder.
// Goal: on the 256-colour palette every picture keeps at least 80 % of its chroma.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/half_blocks.hpp"
#include "frontend/terminal_look.hpp"

namespace {

using namespace ruo;
using frontend::ColourDepth;
using frontend::TerminalLook;

bool read_scanout(const std::filesystem::path& file, platform::Scanout& scanout) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  if (image.width != platform::Scanout::kWidth || image.height != platform::Scanout::kHeight) {
    png_image_free(&image);
    return false;
  }
  return png_image_finish_read(&image, nullptr, scanout.rgb.data(), 0, nullptr) != 0;
}

double chroma(const frontend::Oklab& c) {
  return std::hypot(c.a, c.b);
}

// The mean colours of the 4 x 4 blocks of half-block pixels of `lab` (width w), as the eye
// takes a dither in.
std::vector<frontend::Oklab> blocks(const std::vector<frontend::Oklab>& lab, int w) {
  const int h = static_cast<int>(lab.size()) / w;
  std::vector<frontend::Oklab> out;
  for (int by = 0; by + 4 <= h; by += 4) {
    for (int bx = 0; bx + 4 <= w; bx += 4) {
      frontend::Oklab sum;
      for (int y = by; y < by + 4; ++y) {
        for (int x = bx; x < bx + 4; ++x) {
          const frontend::Oklab& p = lab[static_cast<std::size_t>(y) * w + x];
          sum.l += p.l / 16;
          sum.a += p.a / 16;
          sum.b += p.b / 16;
        }
      }
      out.push_back(sum);
    }
  }
  return out;
}

// The pixels of `cells` row by row (width 2 w per cell row: upper row, then lower row).
std::vector<frontend::Oklab> pixels_of(const std::vector<frontend::HalfBlockCell>& cells, int w) {
  std::vector<frontend::Oklab> lab(cells.size() * 2);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t x = i % static_cast<std::size_t>(w), y = i / static_cast<std::size_t>(w);
    lab[(2 * y) * w + x] = frontend::to_oklab(cells[i].upper);
    lab[(2 * y + 1) * w + x] = frontend::to_oklab(cells[i].lower);
  }
  return lab;
}

// The mapping the terminal drew with before, for the comparison: the nearest entry by the
// squared distance of the RGB components (on 256 colours the cube's nearest level per component,
// or the nearest grey).
frontend::Rgb rgb_nearest(frontend::Rgb c, ColourDepth depth) {
  const auto distance = [](frontend::Rgb x, frontend::Rgb y) {
    const int dr = x.r - y.r, dg = x.g - y.g, db = x.b - y.b;
    return dr * dr + dg * dg + db * db;
  };
  const auto nearest_of = [&](int first, int count) {
    int best = first;
    for (int i = first; i < first + count; ++i) {
      if (distance(c, frontend::palette_colour(i)) < distance(c, frontend::palette_colour(best)))
        best = i;
    }
    return best;
  };
  if (depth == ColourDepth::basic8) return frontend::palette_colour(nearest_of(0, 8));
  if (depth == ColourDepth::basic16) return frontend::palette_colour(nearest_of(0, 16));
  const int levels[] = {0, 95, 135, 175, 215, 255};
  const auto level = [&](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      if (std::abs(v - levels[i]) < std::abs(v - levels[best])) best = i;
    }
    return best;
  };
  const int cube = 16 + 36 * level(c.r) + 6 * level(c.g) + level(c.b);
  const int grey = nearest_of(232, 24);
  return frontend::palette_colour(distance(c, frontend::palette_colour(grey)) <
                                          distance(c, frontend::palette_colour(cube))
                                      ? grey
                                      : cube);
}

struct Figures {
  double distance_sum = 0;
  long pixels = 0;
  double block_distance_sum = 0;
  long block_count = 0;
  double lowest_ratio = 1e9, ratio_sum = 0;
  int pictures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path captures;
  if (argc > 1) {
    captures = argv[1];
  } else {
    captures = std::filesystem::temp_directory_path() / "ruo-bench-terminal-colours";
    std::filesystem::remove_all(captures);
    std::filesystem::create_directories(captures);
    const std::string command =
        std::string(RUO_BINARY) + " -C " + RUO_SOURCE_DIR +
        "/data --frontend=headless --stop-after=410 --capture=" + captures.string();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "could not run: %s\n", command.c_str());
      return 1;
    }
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(captures)) {
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  const frontend::HalfBlockLayout layout = frontend::fit_half_blocks(160, 50);
  const ColourDepth depths[] = {ColourDepth::xterm256, ColourDepth::basic16, ColourDepth::basic8};
  const char* names[] = {"256", "16", "8"};
  Figures figures[3], before[3];
  for (const auto& file : files) {
    static platform::Scanout scanout;
    if (!read_scanout(file, scanout)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    const auto truth = frontend::render_half_blocks(scanout, layout, TerminalLook{});
    const std::vector<frontend::Oklab> truth_lab = pixels_of(truth, layout.width);
    const std::vector<frontend::Oklab> truth_blocks = blocks(truth_lab, layout.width);
    double truth_chroma = 0;
    for (const auto& p : truth_lab)
      truth_chroma += chroma(p);
    const auto measure = [&](Figures& f, const std::vector<frontend::HalfBlockCell>& cells) {
      const std::vector<frontend::Oklab> lab = pixels_of(cells, layout.width);
      double picture_chroma = 0;
      for (std::size_t i = 0; i < lab.size(); ++i) {
        f.distance_sum += 100 * frontend::oklab_distance(lab[i], truth_lab[i]);
        picture_chroma += chroma(lab[i]);
      }
      f.pixels += static_cast<long>(lab.size());
      const std::vector<frontend::Oklab> seen = blocks(lab, layout.width);
      for (std::size_t i = 0; i < seen.size(); ++i)
        f.block_distance_sum += 100 * frontend::oklab_distance(seen[i], truth_blocks[i]);
      f.block_count += static_cast<long>(seen.size());
      const double ratio = truth_chroma > 0 ? picture_chroma / truth_chroma : 1;
      f.lowest_ratio = std::min(f.lowest_ratio, ratio);
      f.ratio_sum += ratio;
      ++f.pictures;
    };
    for (int d = 0; d < 3; ++d) {
      std::vector<frontend::HalfBlockCell> old = truth;
      for (auto& cell : old) {
        cell.upper = rgb_nearest(cell.upper, depths[d]);
        cell.lower = rgb_nearest(cell.lower, depths[d]);
      }
      measure(before[d], old);
      TerminalLook look;
      look.colours = depths[d];
      look.xterm_basic_colours = true;
      measure(figures[d], frontend::render_half_blocks(scanout, layout, look));
    }
  }
  std::printf("%zu pictures at %dx%d cells\n", files.size(), layout.width, layout.height);
  std::printf("colours          dE(OK)x100 per pixel  of 4x4 blocks  chroma kept: lowest  mean\n");
  for (int d = 0; d < 3; ++d) {
    for (const auto& [f, when] : {std::pair{&before[d], "before"}, std::pair{&figures[d], "now"}}) {
      std::printf("%-4s %-11s %20.2f  %13.2f  %18.0f %%  %4.0f %%\n", names[d], when,
                  f->pixels ? f->distance_sum / f->pixels : 0.0,
                  f->block_count ? f->block_distance_sum / f->block_count : 0.0,
                  100 * f->lowest_ratio, f->pictures ? 100 * f->ratio_sum / f->pictures : 0.0);
    }
  }
  return 0;
}
