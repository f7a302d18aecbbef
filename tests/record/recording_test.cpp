// --record as a user runs it: headless recordings decoded back and compared with the headless
// capture of the same run, picture for picture and stamp for stamp; the errors; a stop signal in
// the middle of a recording; the progress line on a terminal.
#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "record/record_support.hpp"
#include "record/timing.hpp"
#include "ruo_install_layout.hpp"

namespace ruo::test {
namespace {

// Title (refresh 1), then the animation's pictures at 210 + 20k: 15 of them by retrace 500.
constexpr std::uint64_t kStop = 500;
constexpr double kRetraceMs = 800.0 * 449.0 / 25'175'000.0 * 1000.0;

const Pictures& captured() {
  static const Pictures pictures = capture_of_run(kStop);
  return pictures;
}

// The refreshes of the capture from retrace `from` on, counted from it; the picture in view at
// `from` comes first, at 0.
std::vector<std::uint64_t> starts_from(std::uint64_t from) {
  std::vector<std::uint64_t> starts;
  for (const auto& [refresh, picture] : captured()) {
    if (refresh > from)
      starts.push_back(refresh - from);
    else if (starts.empty())
      starts.push_back(0);
    else
      starts[0] = 0;
  }
  return starts;
}

struct VideoCase {
  const char* name;
  std::vector<std::string> options;
  const char* codec;
  const char* pixel_format;
  int width;
  int height;
  bool lossless;
};
void PrintTo(const VideoCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(RecordVideo, EveryPictureAndStampIsTheCaptures) {
  const VideoCase& c = GetParam();
  const std::string file = std::string("demo.") + (std::string(c.codec) == "h264" ? "mp4" : "webm");
  RunDirectory dir;
  std::vector<std::string> options = {"--frontend=headless", "--record=" + file,
                                      "--stop-after=" + std::to_string(kStop)};
  options.insert(options.end(), c.options.begin(), c.options.end());
  Child run(ruo_in(dir, options));
  const ChildEnd end = run.wait(120s);
  ASSERT_EQ(end.exit_status, 0) << run.err();
  EXPECT_EQ(run.err(), "");
  EXPECT_EQ(file_names(dir.path()),
            (std::vector<std::string>{"demo." + file.substr(5), "ruo.kvf"}));

  const auto video = decode_video(dir / file, dir.path());
  ASSERT_TRUE(video);
  EXPECT_EQ(video->codec, c.codec);
  EXPECT_EQ(video->pixel_format, c.pixel_format);
  ASSERT_EQ(video->width, c.width);
  ASSERT_EQ(video->height, c.height);

  // Stamps: in MP4 one tick of the stream's clock is an exact part of a retrace; WebM counts
  // milliseconds, each the exact time rounded.
  const std::vector<std::uint64_t> starts = starts_from(0);
  ASSERT_EQ(video->stamps.size(), starts.size());
  ASSERT_EQ(video->frames.size(), starts.size());
  const bool mp4 = std::string(c.codec) == "h264";
  if (mp4) {
    EXPECT_EQ(video->time_base_num, 1);
    EXPECT_EQ(video->time_base_den % record::kRetraceSecondsDenominator, 0);
  } else {
    EXPECT_EQ(video->time_base_num, 1);
    EXPECT_EQ(video->time_base_den, 1000);
  }
  const std::int64_t ticks_per_retrace = mp4 ? video->time_base_den /
                                                   record::kRetraceSecondsDenominator *
                                                   record::kRetraceSecondsNumerator
                                             : 0;
  double lowest_luma = INFINITY, lowest_rgb = INFINITY;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE("picture from retrace " + std::to_string(starts[i]));
    if (mp4) {
      EXPECT_EQ(video->stamps[i], static_cast<std::int64_t>(starts[i]) * ticks_per_retrace);
    } else {
      EXPECT_EQ(video->stamps[i], std::llround(starts[i] * kRetraceMs));
    }
    const RgbImage expected = scaled(shown_at(captured(), starts[i]), c.width, c.height);
    if (c.lossless) {
      EXPECT_LE(largest_difference(expected, video->frames[i]), 1);
    } else {
      const double luma = psnr(expected, video->frames[i], true);
      EXPECT_GE(luma, 40.0);
      lowest_luma = std::min(lowest_luma, luma);
      lowest_rgb = std::min(lowest_rgb, psnr(expected, video->frames[i], false));
    }
  }
  if (!c.lossless) {
    RecordProperty("lowest_luma_psnr", std::to_string(lowest_luma));
    RecordProperty("lowest_rgb_psnr", std::to_string(lowest_rgb));
    std::printf("%s: lowest PSNR over the pictures: luma %.2f dB, RGB %.2f dB\n", c.name,
                lowest_luma, lowest_rgb);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , RecordVideo,
    ::testing::Values(
        VideoCase{"Mp4High", {}, "h264", "yuv420p", 1600, 1200, false},
        VideoCase{
            "Mp4Lossless", {"--record-quality=lossless"}, "h264", "yuvj444p", 1600, 1200, true},
        VideoCase{"WebmHigh", {}, "vp9", "yuv420p", 1600, 1200, false},
        VideoCase{"WebmLossless",
                  {"--record-quality=lossless", "--record-size=800x600"},
                  "vp9",
                  "yuv444p",
                  800,
                  600,
                  true}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

struct GifRun {
  std::uint64_t from;
  std::uint64_t stop;
};

std::optional<DecodedGif> record_gif(const RunDirectory& dir, const GifRun& run,
                                     std::vector<std::string> extra = {}) {
  std::vector<std::string> options = {"--frontend=headless", "--record=demo.gif",
                                      "--stop-after=" + std::to_string(run.stop)};
  if (run.from != 0) options.push_back("--record-from=" + std::to_string(run.from));
  options.insert(options.end(), extra.begin(), extra.end());
  Child child(ruo_in(dir, options));
  EXPECT_EQ(child.wait().exit_status, 0) << child.err();
  EXPECT_EQ(child.err(), "");
  return decode_gif(dir / "demo.gif");
}

// Every frame equals the capture, colour for colour (the VGA's palette in a table of its own),
// and the delays add up to the exact times within 5 ms.
void expect_gif_matches(const DecodedGif& gif, std::uint64_t from, std::uint64_t stop) {
  EXPECT_TRUE(gif.loops_for_ever);
  EXPECT_TRUE(gif.every_frame_has_local_table);
  std::vector<std::uint64_t> starts;
  for (const std::uint64_t s : starts_from(from)) {
    if (s < stop - from) starts.push_back(s);
  }
  ASSERT_EQ(gif.frames.size(), starts.size());
  int sum = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE("picture from retrace " + std::to_string(starts[i]));
    const RgbImage expected = scaled(shown_at(captured(), from + starts[i]), gif.width, gif.height);
    EXPECT_EQ(largest_difference(expected, gif.frames[i]), 0);
    sum += gif.delays[i];
    const std::uint64_t next = i + 1 < starts.size() ? starts[i + 1] : stop - from;
    EXPECT_LE(std::abs(sum * 10.0 - static_cast<double>(next - starts[0]) * kRetraceMs), 5.0);
  }
}

TEST(RecordGif, EveryFrameIsTheCaptureWithItsOwnPaletteAndExactDelays) {
  RunDirectory dir;
  const auto gif = record_gif(dir, {0, kStop});
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->width, 640);
  EXPECT_EQ(gif->height, 480);
  expect_gif_matches(*gif, 0, kStop);
}

// One cycle without the title: ten pictures of 20 retraces, 28 and 29 hundredths in turn.
TEST(RecordGif, OneCycleFromRetrace210) {
  RunDirectory dir;
  const auto gif = record_gif(dir, {210, 410});
  ASSERT_TRUE(gif);
  expect_gif_matches(*gif, 210, 410);
  EXPECT_EQ(gif->delays.size(), 10u);
  EXPECT_EQ(std::accumulate(gif->delays.begin(), gif->delays.end(), 0), 285);
}

// Started between two pictures, the recording begins with the one in view.
TEST(RecordGif, AStartBetweenPicturesBeginsWithThePictureInView) {
  RunDirectory dir;
  const auto gif = record_gif(dir, {300, 400}, {"--record-size=320x400"});
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->width, 320);
  expect_gif_matches(*gif, 300, 400);
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> options;
  std::string message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordError : public ::testing::TestWithParam<ErrorCase> {};

// One line naming the file and the cause, status 1, before anything runs; nothing is left.
TEST_P(RecordError, IsOneLineAndStatus1) {
  RunDirectory dir;
  std::filesystem::create_directory(dir / "folder.gif");
  std::vector<std::string> options = {"--frontend=headless", "--stop-after=300"};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  Child run(ruo_in(dir, options));
  EXPECT_EQ(run.wait().exit_status, 1);
  EXPECT_EQ(run.err(), "ruo: " + GetParam().message + "\n");
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(file_names(dir.path()), (std::vector<std::string>{"folder.gif", "ruo.kvf"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.gif"));
}

INSTANTIATE_TEST_SUITE_P(
    , RecordError,
    ::testing::Values(
        ErrorCase{"MissingDirectory",
                  {"--record=missing/demo.mp4"},
                  "missing/demo.mp4: No such file or directory"},
        ErrorCase{"UnknownExtension",
                  {"--record=demo.avi"},
                  "demo.avi: cannot record into a file of this kind (.avi); the name must end in "
                  ".mp4, .webm or .gif"},
        ErrorCase{"NoExtension",
                  {"--record=demo"},
                  "demo: cannot record into a file of this kind (no extension); the name must "
                  "end in .mp4, .webm or .gif"},
        ErrorCase{"ADirectory", {"--record=folder.gif"}, "folder.gif: Is a directory"},
        ErrorCase{"OddVideoSize",
                  {"--record=demo.mp4", "--record-size=641x480"},
                  "demo.mp4: the picture size 641x480 must have an even width and height for "
                  "video"},
        ErrorCase{"NothingRecorded",
                  {"--record=demo.gif", "--record-from=400"},
                  "demo.gif: nothing recorded: the run ended at retrace 300, before the "
                  "recording's start at 400"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(RecordUnwritable, IsOneLineAndStatus1) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  RunDirectory dir;
  std::filesystem::create_directory(dir / "locked");
  std::filesystem::permissions(
      dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Child run(ruo_in(dir, {"--frontend=headless", "--record=locked/demo.mp4"}));
  EXPECT_EQ(run.wait().exit_status, 1);
  EXPECT_EQ(run.err(), "ruo: locked/demo.mp4: Permission denied\n");
}

// The module is looked for beside the program, then in the installed module folder (../lib/ruo/,
// or Debian's ../lib/<multiarch>/ruo/) from the program's folder; without it a recording is one
// line and status 1.
TEST(RecordModule, IsFoundInTheInstalledFolderOrMissedInOneLine) {
  RunDirectory dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::copy_file(RUO_BINARY, dir / "bin" / "ruo");
  ChildSetup setup = ruo_in(dir, {"--frontend=headless", "--record=demo.gif", "--stop-after=20"});
  setup.args[0] = (dir / "bin" / "ruo").string();
  Child missing(setup);
  EXPECT_EQ(missing.wait().exit_status, 1);
  const std::filesystem::path modules = (dir / "bin" / kModuleFolderFromProgram).lexically_normal();
  EXPECT_EQ(missing.err(),
            "ruo: demo.gif: cannot load the recorder (ruo-record.so is not installed (looked in " +
                (dir / "bin").string() + " or " + modules.string() +
                "); the package ruo-tools has it)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "demo.gif"));

  std::filesystem::create_directories(modules);
  std::filesystem::copy_file(RUO_RECORD_MODULE, modules / "ruo-record.so");
  Child installed(setup);
  EXPECT_EQ(installed.wait().exit_status, 0) << installed.err();
  EXPECT_TRUE(std::filesystem::exists(dir / "demo.gif"));
}

TEST(RecordUsage, CompanionsNeedRecordAndValidValues) {
  RunDirectory dir;
  for (const char* option :
       {"--record-quality=high", "--record-quality=best", "--record-size=10", "--record-from=x"}) {
    SCOPED_TRACE(option);
    Child run(ruo_in(dir, {"--frontend=headless", option}));
    EXPECT_EQ(run.wait().exit_status, 2);
    EXPECT_NE(run.err().find("Try 'ruo --help'"), std::string::npos);
  }
}

// A SIGTERM in the middle: status 143, and neither FILE nor the temporary file is left.
TEST(RecordSignal, AStoppedRecordingLeavesNoFile) {
  RunDirectory dir;
  Child run(ruo_in(dir, {"--frontend=headless", "--clock=real", "--record=demo.mp4"}));
  ASSERT_TRUE(run.wait_for(
      [&] {
        for (const std::string& name : file_names(dir.path())) {
          if (name.starts_with(".demo.mp4.") && std::filesystem::file_size(dir / name) > 0) {
            return true;
          }
        }
        return false;
      },
      20s))
      << run.err();
  kill(run.pid(), SIGTERM);
  const ChildEnd end = run.wait(20s);
  EXPECT_EQ(end.exit_status, 128 + SIGTERM);
  EXPECT_EQ(run.err(), "");
  EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"ruo.kvf"});
}

// On a terminal the seconds recorded are shown on one line, cleared at the end.
TEST(RecordProgress, ALineOnATerminalClearedAtTheEnd) {
  RunDirectory dir;
  ChildSetup setup = ruo_in(dir, {"--frontend=headless", "--record=demo.gif", "--stop-after=300"});
  setup.terminal = true;
  Child run(setup);
  EXPECT_EQ(run.wait().exit_status, 0);
  EXPECT_NE(run.out().find("\rruo: recording demo.gif: "), std::string::npos) << run.out();
  EXPECT_TRUE(run.out().ends_with("\r\x1b[K")) << run.out();
  EXPECT_TRUE(std::filesystem::exists(dir / "demo.gif"));
}

}  // namespace
}  // namespace ruo::test
