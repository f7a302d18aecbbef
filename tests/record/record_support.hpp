// What the recording tests share: a directory with the bundled data to run ruo in, the headless
// capture that recordings are compared with, the tools that decode them (ffmpeg, ffprobe,
// giflib), and picture comparisons.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/png_reader.hpp"
#include "support/process.hpp"
#include "support/ruo_run.hpp"

namespace ruo::test {

using namespace std::chrono_literals;

inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a tool to its end; its standard output, or nothing when it failed.
inline std::optional<std::string> run_tool(const std::string& name, std::vector<std::string> args,
                                           std::string* error = nullptr) {
  const auto program = find_tool(name);
  if (!program) return std::nullopt;
  ChildSetup setup;
  setup.args = {program->string()};
  setup.args.insert(setup.args.end(), args.begin(), args.end());
  Child child(setup);
  const ChildEnd end = child.wait(120s);
  if (error != nullptr) *error = child.err();
  if (end.exit_status != 0) return std::nullopt;
  return child.out();
}

// The pictures of a headless run, by the refresh that first shows each: the capture that the
// recordings of the same run must match.
using Pictures = std::map<std::uint64_t, RgbImage>;

inline Pictures capture_of_run(std::uint64_t stop_after) {
  RunDirectory dir;
  Child child(ruo_in(dir, {"--frontend=headless", "--capture=pictures",
                           "--stop-after=" + std::to_string(stop_after)}));
  EXPECT_EQ(child.wait().exit_status, 0) << child.err();
  Pictures pictures;
  for (const std::string& name : file_names(dir / "pictures")) {
    auto png = read_png(dir / "pictures" / name);
    EXPECT_TRUE(png) << name;
    if (png) pictures[std::stoull(name)] = std::move(png->image);
  }
  return pictures;
}

// The picture in view at retrace `retrace`.
inline const RgbImage& shown_at(const Pictures& pictures, std::uint64_t retrace) {
  auto it = pictures.upper_bound(retrace);
  EXPECT_NE(it, pictures.begin()) << retrace;
  return std::prev(it)->second;
}

// The scanout at the recording's size, each pixel its nearest scanout pixel.
inline RgbImage scaled(const RgbImage& scanout, int width, int height) {
  RgbImage out{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* in =
          &scanout.rgb[(static_cast<std::size_t>(y * scanout.height / height) * scanout.width +
                        x * scanout.width / width) *
                       3];
      std::copy(in, in + 3, &out.rgb[(static_cast<std::size_t>(y) * width + x) * 3]);
    }
  }
  return out;
}

// The scanout in a recording's picture of width x height: the 4:3 area in the middle (sides even
// for video) between black bars, the scanout in it by nearest neighbour when its sides are whole
// multiples of the scanout's, else sharp: whole-number scales, then bilinear.
inline RgbImage placed(const RgbImage& scanout, int width, int height, bool video) {
  int area_w = width, area_h = height;
  if (width * 3 > height * 4) area_w = static_cast<int>(std::lround(height * 4 / 3.0));
  if (width * 3 < height * 4) area_h = static_cast<int>(std::lround(width * 3 / 4.0));
  if (video) {
    area_w &= ~1;
    area_h &= ~1;
  }
  int x0 = (width - area_w) / 2, y0 = (height - area_h) / 2;
  if (video) {
    x0 &= ~1;
    y0 &= ~1;
  }
  const bool whole = area_w % scanout.width == 0 && area_h % scanout.height == 0;
  const RgbImage area = whole || !video ? scaled(scanout, area_w, area_h) : [&] {
    // Where output pixel i of `out` takes its two scanout pixels and the second's weight.
    struct Tap {
      int a, b;
      double w;
    };
    const auto taps = [](int in, int out) {
      const int f = std::max(1, out / in);
      const int m = in * f;
      std::vector<Tap> t;
      for (int i = 0; i < out; ++i) {
        const double u = std::clamp((i + 0.5) * m / out - 0.5, 0.0, m - 1.0);
        const int first = static_cast<int>(u);
        t.push_back({first / f, std::min(first + 1, m - 1) / f, u - first});
      }
      return t;
    };
    const auto cols = taps(scanout.width, area_w), rows = taps(scanout.height, area_h);
    RgbImage out{area_w, area_h,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(area_w) * area_h * 3)};
    const auto at = [&](int x, int y, int c) {
      return static_cast<double>(
          scanout.rgb[(static_cast<std::size_t>(y) * scanout.width + x) * 3 + c]);
    };
    for (int y = 0; y < area_h; ++y) {
      const Tap& r = rows[y];
      for (int x = 0; x < area_w; ++x) {
        const Tap& k = cols[x];
        for (int c = 0; c < 3; ++c) {
          const double top = at(k.a, r.a, c) * (1 - k.w) + at(k.b, r.a, c) * k.w;
          const double bottom = at(k.a, r.b, c) * (1 - k.w) + at(k.b, r.b, c) * k.w;
          out.rgb[(static_cast<std::size_t>(y) * area_w + x) * 3 + c] =
              static_cast<std::uint8_t>(std::lround(top * (1 - r.w) + bottom * r.w));
        }
      }
    }
    return out;
  }();
  RgbImage out{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < area_h; ++y) {
    std::copy_n(&area.rgb[static_cast<std::size_t>(y) * area_w * 3], area_w * 3,
                &out.rgb[(static_cast<std::size_t>(y + y0) * width + x0) * 3]);
  }
  return out;
}

// Peak signal-to-noise ratio in dB of `b` against `a`: over the RGB values, or over luma (BT.709
// weights, as the videos are coded). Infinity when they are equal.
inline double psnr(const RgbImage& a, const RgbImage& b, bool luma) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
    if (luma) {
      const auto y = [](const std::uint8_t* p) {
        return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
      };
      const double d = y(&a.rgb[i]) - y(&b.rgb[i]);
      sum += d * d;
      ++count;
    } else {
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(a.rgb[i + c]) - static_cast<double>(b.rgb[i + c]);
        sum += d * d;
        ++count;
      }
    }
  }
  const double mse = sum / static_cast<double>(count);
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

inline int largest_difference(const RgbImage& a, const RgbImage& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i)
    largest = std::max(largest, std::abs(int{a.rgb[i]} - int{b.rgb[i]}));
  return largest;
}

// A video decoded back by FFmpeg's own tools: every frame as it is stored (none repeated or
// dropped), with its stamp in the stream's time base.
struct DecodedVideo {
  std::string codec;
  std::string pixel_format;
  int width = 0;
  int height = 0;
  std::int64_t time_base_num = 0;
  std::int64_t time_base_den = 0;
  std::vector<std::int64_t> stamps;
  std::vector<RgbImage> frames;
};

inline std::optional<DecodedVideo> decode_video(const std::filesystem::path& file,
                                                const std::filesystem::path& scratch) {
  DecodedVideo video;
  std::string error;
  const auto info = run_tool(
      "ffprobe",
      {"-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name,pix_fmt,width,height,time_base", "-of", "default=nw=1", file.string()},
      &error);
  if (!info) {
    ADD_FAILURE() << "ffprobe: " << error;
    return std::nullopt;
  }
  std::stringstream lines(*info);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") video.codec = value;
    if (key == "pix_fmt") video.pixel_format = value;
    if (key == "width") video.width = std::stoi(value);
    if (key == "height") video.height = std::stoi(value);
    if (key == "time_base") {
      video.time_base_num = std::stoll(value.substr(0, value.find('/')));
      video.time_base_den = std::stoll(value.substr(value.find('/') + 1));
    }
  }
  const auto stamps = run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "frame=pts", "-of", "csv=p=0", file.string()});
  if (!stamps) return std::nullopt;
  std::stringstream stamp_lines(*stamps);
  for (std::string line; std::getline(stamp_lines, line);) {
    if (!line.empty()) video.stamps.push_back(std::stoll(line));
  }
  const std::filesystem::path raw = scratch / "frames.rgb";
  if (!run_tool("ffmpeg",
                {"-v", "error", "-i", file.string(), "-fps_mode", "passthrough", "-f", "rawvideo",
                 "-pix_fmt", "rgb24", "-y", raw.string()},
                &error)) {
    ADD_FAILURE() << "ffmpeg: " << error;
    return std::nullopt;
  }
  const std::string bytes = slurp(raw);
  const std::size_t frame_size = static_cast<std::size_t>(video.width) * video.height * 3;
  EXPECT_EQ(bytes.size(), frame_size * video.stamps.size());
  for (std::size_t at = 0; frame_size > 0 && at + frame_size <= bytes.size(); at += frame_size) {
    video.frames.push_back(
        {video.width, video.height,
         std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + frame_size)});
  }
  return video;
}

// An animated GIF as giflib reads it: each frame's RGB through its own colour table, its delay,
// and whether the file asks to loop for ever.
struct DecodedGif {
  int width = 0;
  int height = 0;
  bool loops_for_ever = false;
  bool every_frame_has_local_table = true;
  std::vector<int> delays;
  std::vector<RgbImage> frames;
};

inline std::optional<DecodedGif> decode_gif(const std::filesystem::path& file) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "giflib cannot read " << file << ": " << GifErrorString(error);
    if (gif != nullptr) DGifCloseFile(gif, &error);
    return std::nullopt;
  }
  DecodedGif out;
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  // The loop extension comes before the first picture, so giflib keeps it with that picture.
  const auto find_loop = [&](const ExtensionBlock* blocks, int count) {
    for (int i = 0; i + 1 < count; ++i) {
      const ExtensionBlock& b = blocks[i];
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::string(reinterpret_cast<const char*>(b.Bytes), 11) == "NETSCAPE2.0" &&
          blocks[i + 1].ByteCount == 3) {
        const GifByteType* loop = blocks[i + 1].Bytes;
        out.loops_for_ever = loop[0] == 1 && loop[1] == 0 && loop[2] == 0;
      }
    }
  };
  find_loop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  if (gif->ImageCount > 0) {
    find_loop(gif->SavedImages[0].ExtensionBlocks, gif->SavedImages[0].ExtensionBlockCount);
  }
  for (int f = 0; f < gif->ImageCount; ++f) {
    const SavedImage& image = gif->SavedImages[f];
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, f, &control);
    out.delays.push_back(control.DelayTime);
    const ColorMapObject* map = image.ImageDesc.ColorMap;
    if (map == nullptr) {
      out.every_frame_has_local_table = false;
      map = gif->SColorMap;
    }
    // Each picture is drawn over the one before, where its image lies on the screen.
    RgbImage rgb = out.frames.empty()
                       ? RgbImage{out.width, out.height,
                                  std::vector<std::uint8_t>(static_cast<std::size_t>(out.width) *
                                                            out.height * 3)}
                       : out.frames.back();
    const GifImageDesc& d = image.ImageDesc;
    if (f == 0) {
      EXPECT_EQ(d.Width * d.Height, out.width * out.height) << "the first is not whole";
    }
    for (int p = 0; p < d.Width * d.Height && map != nullptr; ++p) {
      const GifColorType& c = map->Colors[image.RasterBits[p]];
      const std::size_t at =
          (static_cast<std::size_t>(d.Top + p / d.Width) * out.width + d.Left + p % d.Width) * 3;
      rgb.rgb[at] = c.Red;
      rgb.rgb[at + 1] = c.Green;
      rgb.rgb[at + 2] = c.Blue;
    }
    out.frames.push_back(std::move(rgb));
  }
  DGifCloseFile(gif, &error);
  return out;
}

}  // namespace ruo::test
