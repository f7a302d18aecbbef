// ruo-pack as a person uses it: pictures, a clip and an animation packed, played by the demo,
// read by other unzippers; and the inputs and outputs it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "pack/preview.hpp"
#include "support/help_checks.hpp"
#include "support/pack_run.hpp"

namespace ruo::test {
namespace {

using pack::kHeight;
using pack::kWidth;

constexpr int kFirstFrameRefresh = 210;  // after the title's 210 retraces
// Frame k is expected at refresh 210 + 20 k: frame 0 at 210, frame 9 at 390.
constexpr int kFrameRetraces = 20;

// A colour of the 6-bit grid, as 8-bit values.
std::array<std::uint8_t, 3> grid_colour(int r, int g, int b) {
  // The mask wraps a value into 0 to 63 before it is widened, so callers may pass larger numbers:
  // known_colours asks for green up to 199 * 5 + 9 = 1004, which becomes 44.
  return {platform::widen(static_cast<std::uint8_t>(r & 63)),
          platform::widen(static_cast<std::uint8_t>(g & 63)),
          platform::widen(static_cast<std::uint8_t>(b & 63))};
}

// Frame k: 200 colours of the 6-bit grid in blocks, different in every frame; the hidden rows 58
// and 59 in colours of their own.
Picture known_colours(int k) {
  Picture p(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Twenty blocks across and ten down, each 4 by 6 pixels, number the 200 colours, and 7 * k
      // gives every block another colour in the next picture. Red and blue together tell all 200
      // apart: c = 5 and c = 69 share red 5 but have blue 62 and 46.
      const int c = (x / 4 + (y / 6) * 20 + 7 * k) % 200;
      // The hidden rows add 64 more colours, as x wraps at 64, so a picture holds 200 + 64 = 264.
      // A 256-colour palette can show the visible part exactly only if it gives up some of the
      // hidden ones.
      const auto rgb =
          y < pack::kVisibleRows ? grid_colour(c, c * 5 + k, 63 - c / 4) : grid_colour(k, 40, x);
      p.set(x, y, rgb[0], rgb[1], rgb[2]);
    }
  }
  return p;
}

// Picture k is the expected screen for frame k. Neighbouring pictures differ in every block, so
// the pixel comparison also catches a wrong order or a wrong moment.
TEST(RuoPack, TenPicturesOfKnownColoursPlayExactly) {
  PackRun run;
  std::filesystem::create_directory(run / "pictures");
  std::vector<Picture> inputs;
  for (int k = 0; k < 10; ++k) {
    inputs.push_back(known_colours(k));
    // Name order takes numbers by value: frame_2 before frame_10.
    inputs.back().write_png(run / "pictures" / ("frame_" + std::to_string(k + 1) + ".png"));
  }
  const ProcessResult r = run.pack({"pictures", "-o", "ruo.kvf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const auto pictures = run.play("ruo.kvf", kFirstFrameRefresh + 10 * kFrameRetraces + 1);
  for (int k = 0; k < 10; ++k) {
    const int refresh = kFirstFrameRefresh + k * kFrameRetraces;
    ASSERT_TRUE(pictures.count(refresh)) << "frame " << k << " at refresh " << refresh;
    const RgbImage& screen = pictures.at(refresh);
    int wrong = 0;
    for (int line = 0; line < pack::kScreenLines; ++line) {
      for (int x = 0; x < 320; ++x) {
        const std::uint8_t* want = inputs[static_cast<std::size_t>(k)].at(x / 4, line / 7);
        const std::uint32_t rgb = std::uint32_t{want[0]} << 16 | want[1] << 8 | want[2];
        wrong += screen.at(x, line) != rgb;
      }
    }
    EXPECT_EQ(wrong, 0) << "frame " << k;
  }
}

// A photo-like picture: smooth gradients with noise, far more than 256 colours.
TEST(RuoPack, APhotoLikePictureComesBackWithin30Decibels) {
  PackRun run;
  Picture photo(kWidth, kHeight);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // 79, 59 and 138 are the largest x, y and x + y, so each ramp runs from 0 to 255.
      std::array<int, 3> c = {x * 255 / 79, y * 255 / 59, (x + y) * 255 / 138};
      for (int& v : c) {
        seed = seed * 1664525u + 1013904223u;
        // The top four bits give 0 to 15, so the noise is -8 to 7; the clamp keeps 255 + 7 from
        // wrapping to 6 in the cast to a byte.
        v = std::clamp(v + static_cast<int>(seed >> 28) - 8, 0, 255);
      }
      photo.set(x, y, static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                static_cast<std::uint8_t>(c[2]));
    }
  }
  photo.write_png(run / "photo.png");
  const ProcessResult r = run.pack({"photo.png", "-o", "photo.kvf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto frames = run.frames("photo.kvf");
  ASSERT_EQ(frames.size(), 10u);
  // The visible area: rows 0-56 whole, row 57 one line of seven.
  double error = 0, weight = 0;
  for (int y = 0; y < pack::kVisibleRows; ++y) {
    // Each row counts by the scan lines it has on the screen: 57 * 7 + 1 = 400.
    const double w = y < pack::kWholeRows ? 7 : 1;
    for (int x = 0; x < kWidth; ++x) {
      const auto got = shown(frames[0], x, y);
      for (int c = 0; c < 3; ++c) {
        const double d = got[static_cast<std::size_t>(c)] - photo.at(x, y)[c];
        error += w * d * d;
        weight += w;
      }
    }
  }
  // 30 dB means a mean squared error of 65025 / 1000, about 65, or roughly 8 levels out of 255.
  // With no error at all the floating-point result is infinity, which passes.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (error / weight));
  EXPECT_GE(psnr, 30.0);
  RecordProperty("psnr_db", std::to_string(psnr));
}

// A 25 fps clip whose left strip is grey 5 N in frame N: 2 s of it give the frames shown at
// 0.1 s, 0.3 s, ..., 1.9 s, frames 2, 7, ..., 47. As an MP4 (FFmpeg decodes it) and as an
// animated WebP (libwebp does).
struct ClipCase {
  // FFmpeg picks the container from the extension, and the test's name suffix is cut from it too.
  std::string file;
  std::vector<std::string> encoding;
};

class RuoPackClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(RuoPackClip, GivesTheFramesAtTheMiddlesOfTenEqualParts) {
  const ClipCase& c = GetParam();
  PackRun run;
  // 25 fps for 2 s is 50 frames, so the grey runs from 0 to 5 * 49 = 245 and stays within a byte.
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc2=s=160x120:r=25:d=2,format=rgb24,"
                                   "geq=r='if(lt(X,40),5*N,r(X,Y))':g='if(lt(X,40),5*N,g(X,Y))':"
                                   "b='if(lt(X,40),5*N,b(X,Y))'"};
  args.insert(args.end(), c.encoding.begin(), c.encoding.end());
  args.push_back(c.file);
  run.ffmpeg(args);
  const ProcessResult r = run.pack({c.file, "-o", "clip.kvf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto frames = run.frames("clip.kvf");
  ASSERT_EQ(frames.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    // Part k is 0.2 s long with its middle at 0.1 + 0.2 k s; times 25 that is 2.5 + 5 k, inside
    // clip frame 2 + 5 k.
    const int n = 2 + 5 * k;
    double sum = 0;
    // The clip is halved to 80 pixels across, so the 40-pixel strip becomes 20 wide; columns 2 to
    // 17 keep clear of its edges, where scaling and coding mix in the neighbours.
    for (int y = 10; y < 50; ++y)
      for (int x = 2; x < 18; ++x)
        sum += shown(frames[static_cast<std::size_t>(k)], x, y)[1];
    // Successive picks are 25 levels apart, so 6 leaves room for coding and palette error but not
    // for another part's frame.
    EXPECT_NEAR(sum / (40 * 16), 5 * n, 6) << "frame " << k << " should be clip frame " << n;
  }
  // clip.kvf exists by now and --force is absent, yet a dry run is expected to succeed and print
  // its plan.
  const ProcessResult plan = run.pack({c.file, "-o", "clip.kvf", "--dry-run"});
  EXPECT_EQ(plan.status, 0);
  EXPECT_NE(plan.out.find("frame 0: " + c.file + " at 0.100 s"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("frame 9: " + c.file + " at 1.900 s"), std::string::npos) << plan.out;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, RuoPackClip,
    ::testing::Values(
        ClipCase{"clip.mp4", {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "10"}},
        ClipCase{"clip.webp", {"-c:v", "libwebp_anim", "-lossless", "1", "-loop", "0"}}),
    [](const auto& info) { return info.param.file.substr(info.param.file.find('.') + 1); });

TEST(RuoPack, AnAnimationOfThreeFramesRepeatsAsACycleWithAWarning) {
  PackRun run;
  run.ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=80x60:r=2:d=1.5", "three.gif"});
  const ProcessResult r = run.pack({"three.gif", "-o", "three.kvf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "ruo-pack: warning: three.gif: 3 frames, repeated as a cycle to make 10\n");
  const auto frames = run.frames("three.kvf");
  ASSERT_EQ(frames.size(), 10u);
  const auto same = [&](std::size_t a, std::size_t b) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (shown(frames[a], x, y) != shown(frames[b], x, y)) return false;
    return true;
  };
  // The three frames must differ from one another first; otherwise the cycle check below would
  // pass on ten equal frames.
  EXPECT_FALSE(same(0, 1));
  EXPECT_FALSE(same(1, 2));
  EXPECT_FALSE(same(0, 2));
  for (std::size_t k = 3; k < 10; ++k)
    EXPECT_TRUE(same(k, k % 3)) << "frame " << k;
}

// A picture twice as wide as the screen's shape: red left half, blue right half. Crop keeps its
// middle (red then blue, edge to edge); pad shows it whole in the middle 200 of the 400 lines.
struct FitCase {
  std::string fit;
  // Both ends are inclusive. For pad the picture covers 200 of the 400 lines with 100 black ones
  // above it, hence 100 to 299.
  int first_picture_line, last_picture_line;  // the scan lines the picture covers
};

class RuoPackFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(RuoPackFit, PlacesThePictureAsThePreviewShows) {
  const FitCase& c = GetParam();
  PackRun run;
  Picture wide(160, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 160; ++x)
      x < 80 ? wide.set(x, y, 255, 0, 0) : wide.set(x, y, 0, 0, 255);
  wide.write_png(run / "wide.png");
  const ProcessResult r =
      run.pack({"wide.png", "--fit=" + c.fit, "--preview=sheet.png", "-o", "wide.kvf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto sheet = read_png(run / "sheet.png");
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->image.width, pack::kSheetWidth);
  ASSERT_EQ(sheet->image.height, pack::kSheetHeight);
  const auto pictures = run.play("wide.kvf", kFirstFrameRefresh + 1);
  ASSERT_TRUE(pictures.count(kFirstFrameRefresh));
  const RgbImage& screen = pictures.at(kFirstFrameRefresh);

  int differ = 0, misplaced = 0;
  for (int y = 0; y < pack::kPreviewHeight; ++y) {
    const int line = pack::preview_scan_line(y);
    const int row = line / 7;
    for (int x = 0; x < pack::kPreviewWidth; ++x) {
      const std::uint32_t preview =
          sheet->image.at(pack::preview_left(0) + x, pack::preview_top(0) + y);
      differ += preview != screen.at(x, line);
      // Rows wholly inside or outside the picture; those across its edge are blends.
      const bool inside = row * 7 >= c.first_picture_line && row * 7 + 6 <= c.last_picture_line;
      const bool outside = row * 7 + 6 < c.first_picture_line || row * 7 > c.last_picture_line;
      // The red and blue halves meet at column 160 for both fits, because crop cuts equally from
      // both sides and pad keeps the full width.
      const std::uint32_t want = outside ? 0x000000 : x < 160 ? 0xFF0000 : 0x0000FF;
      if (inside || outside) misplaced += preview != want;
    }
  }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(misplaced, 0);
}

INSTANTIATE_TEST_SUITE_P(Fits, RuoPackFit,
                         ::testing::Values(FitCase{"crop", 0, 399}, FitCase{"pad", 100, 299}),
                         [](const auto& info) { return info.param.fit; });

// Each bad input or output: one line naming the file and the cause, status 1, nothing written.
struct BadCase {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

class RuoPackRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(RuoPackRefuses, WithOneLineAndStatus1) {
  const BadCase& c = GetParam();
  PackRun run;
  // Noise hardly compresses, so half of the PNG's bytes still end in the middle of its image data.
  Picture noise(320, 240);
  std::uint32_t seed = 7;
  for (auto& v : noise.rgb)
    v = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  noise.write_png(run / "whole.png");
  const pack::Bytes png = read_bytes(run / "whole.png");
  // The unnamed stream is destroyed at the end of the statement, which closes the file before
  // ruo-pack reads it; notes.txt below works the same way.
  std::ofstream(run / "truncated.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()),
             static_cast<std::streamsize>(png.size() / 2));
  std::ofstream(run / "notes.txt") << "These are not the pictures you are looking for.\n";
  std::filesystem::create_directory(run / "empty");
  // Taken once all inputs exist and compared after the run, so a partial or temporary output left
  // behind shows up.
  const std::vector<std::string> before = run.files();

  const ProcessResult r = run.pack(c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ruo-pack: " + c.message + "\n");
  EXPECT_EQ(run.files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RuoPackRefuses,
    ::testing::Values(
        BadCase{"TruncatedPng",
                {"truncated.png", "-o", "out.kvf"},
                "truncated.png: cannot be decoded (Invalid data found when processing input)"},
        BadCase{"TextFile", {"notes.txt", "-o", "out.kvf"}, "notes.txt: not a picture or clip"},
        BadCase{"EmptyFolder", {"empty", "-o", "out.kvf"}, "empty: no pictures in this folder"},
        BadCase{"MissingFile",
                {"missing.png", "-o", "out.kvf"},
                "missing.png: No such file or directory"},
        BadCase{"UnwritableOutput",
                {"whole.png", "-o", "nowhere/out.kvf"},
                "nowhere/out.kvf: No such file or directory"},
        BadCase{"ExistingOutput",
                {"whole.png", "-o", "notes.txt"},
                "notes.txt: already exists (--force replaces it)"}),
    [](const auto& info) { return info.param.name; });

TEST(RuoPack, TheArchivePassesUnzip7zAndPythonsZipfile) {
  PackRun run;
  known_colours(0).write_png(run / "one.png");
  ASSERT_EQ(run.pack({"one.png", "-o", "one.kvf"}).status, 0);
  // Three independent readers check the stored checksums; the Python one also fixes the only
  // member's name and size. A failed assert makes python3 exit with a status other than 0.
  const std::vector<std::vector<std::string>> checkers = {
      {"/usr/bin/unzip", "-t", "one.kvf"},
      {"/usr/bin/7z", "t", "one.kvf"},
      {"/usr/bin/python3", "-c",
       "import sys, zipfile\n"
       "z = zipfile.ZipFile('one.kvf')\n"
       "assert z.testzip() is None and z.namelist() == ['anim/ruo.ani']\n"
       "assert len(z.read('anim/ruo.ani')) == 55780\n"}};
  for (const auto& checker : checkers) {
    const ProcessResult r = run_process(
        checker[0], std::vector<std::string>(checker.begin() + 1, checker.end()), run.path());
    EXPECT_EQ(r.status, 0) << checker[0] << ": " << r.out << r.err;
  }
}

TEST(RuoPack, ReplacesAnExistingFileOnlyWithForce) {
  PackRun run;
  known_colours(0).write_png(run / "one.png");
  std::ofstream(run / "ruo.kvf") << "mine";
  EXPECT_EQ(run.pack({"one.png", "-o", "ruo.kvf"}).status, 1);
  EXPECT_EQ(read_bytes(run / "ruo.kvf").size(), 4u);
  EXPECT_EQ(run.pack({"one.png", "-o", "ruo.kvf", "--force"}).status, 0);
  EXPECT_EQ(run.frames("ruo.kvf").size(), 10u);
}

TEST(RuoPack, HelpAndUsageErrors) {
  PackRun run;
  const ProcessResult help = run.pack({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind from position 0 can match only at the start, so the help must begin with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: ruo-pack [OPTION]... INPUT... -o FILE\n", 0), 0u);
  // A missing output, a missing input and three refused option values give status 2, apart from
  // the status 1 of a bad file. a.png is never created, so the command line is judged before the
  // input is opened.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"a.png"},
                                             {"-o", "x.kvf"},
                                             {"a.png", "-o", "x.kvf", "--fit=stretch"},
                                             {"a.png", "-o", "x.kvf", "--dither=2"},
                                             {"a.png", "-o", "x.kvf", "--length=0"}}) {
    const ProcessResult r = run.pack(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_NE(r.err.find("Try 'ruo-pack --help'"), std::string::npos);
  }
}

TEST(RuoPackHelp, FitsIn80ColumnsAndAFailedWriteIsStatusOne) {
  expect_help_and_version_hold(RUO_PACK_BINARY, "ruo-pack");
}

}  // namespace
}  // namespace ruo::test
