// Runs for ruo-pack's tests: pictures written as PNG files, ffmpeg making clips, ruo-pack itself,
// the frames of the data file it wrote, and the demo playing it headless.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "frontend/png_file.hpp"
#include "frontend/png_reader.hpp"
#include "pack/archive.hpp"
#include "pack/frames.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"

namespace ruo::test {

inline pack::Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return pack::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An RGB picture of width x height, 3 bytes a pixel, and its pixel (x, y).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  Picture(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {}
  std::uint8_t* at(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const std::uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
  void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = at(x, y);
    p[0] = r, p[1] = g, p[2] = b;
  }
  void write_png(const std::filesystem::path& path) const {
    frontend::write_png(path, width, height, rgb);
  }
};

// A directory with everything a test makes in it, and the programs run there.
class PackRun {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return dir_ / p; }

  ProcessResult pack(const std::vector<std::string>& args) const {
    return run(RUO_PACK_BINARY, args);
  }
  // ffmpeg, quiet, making a file from its lavfi sources.
  void ffmpeg(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = run("/usr/bin/ffmpeg", all);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The frames of a data file, as the demo's unpacker extracts them.
  std::vector<pack::PackedFrame> frames(const std::string& name) const {
    const pack::Bytes member = pack::unpack_as_the_demo_does(dir_.read(name));
    std::vector<pack::PackedFrame> out;
    EXPECT_EQ(member.size(), display::kFrameSize * display::kFrameCount);
    for (std::size_t k = 0; k + display::kFrameSize <= member.size(); k += display::kFrameSize) {
      pack::PackedFrame f;
      std::copy_n(&member[k + display::kFrameHeaderSize], f.palette.size(), f.palette.begin());
      std::copy_n(&member[k + display::kFrameHeaderSize + f.palette.size()], f.pixels.size(),
                  f.pixels.begin());
      out.push_back(f);
    }
    return out;
  }

  // Plays `name` as ruo.kvf headless until retrace `stop_after`; the pictures the monitor
  // showed, by the refresh that first showed them.
  std::map<int, RgbImage> play(const std::string& name, int stop_after) const {
    const std::filesystem::path stage = dir_ / ("play-" + name);
    std::filesystem::create_directories(stage);
    std::filesystem::copy_file(dir_ / name, stage / "ruo.kvf",
                               std::filesystem::copy_options::overwrite_existing);
    const ProcessResult r = run_process(
        RUO_BINARY,
        {"--frontend=headless", "--capture=pictures", "--stop-after=" + std::to_string(stop_after)},
        stage);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<int, RgbImage> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(stage / "pictures")) {
      const auto png = read_png(entry.path());
      if (png) pictures[std::stoi(entry.path().stem().string())] = png->image;
    }
    return pictures;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  ProcessResult run(const std::string& program, const std::vector<std::string>& args) const {
    return run_process(program, args, dir_.path());
  }

  TempDirectory dir_;
};

// The colour a frame's pixel shows, widened as the VGA does.
inline std::array<std::uint8_t, 3> shown(const pack::PackedFrame& f, int x, int y) {
  const std::uint8_t i = f.pixels[static_cast<std::size_t>(y * pack::kWidth + x)];
  return {platform::widen(f.palette[i * 3u]), platform::widen(f.palette[i * 3u + 1]),
          platform::widen(f.palette[i * 3u + 2])};
}

}  // namespace ruo::test
