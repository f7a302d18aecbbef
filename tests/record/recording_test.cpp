// --record as a user runs it: headless recordings decoded back and compared with the headless
// capture of the same run, picture for picture and stamp for stamp; the errors; a stop signal in
// the middle of a recording; the progress line on a terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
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
    const RgbImage expected = placed(shown_at(captured(), starts[i]), c.width, c.height, true);
    if (c.lossless) {
      // Sharp scaling rounds twice, in 256ths of its weights and in YUV: two levels more.
      EXPECT_LE(largest_difference(expected, video->frames[i]), c.height % 1200 == 0 ? 1 : 3);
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
                  true},
        // Not 4:3: black bars beside, or above and below, the sharp-scaled picture.
        VideoCase{"Mp4HighWide", {"--record-size=1920x1080"}, "h264", "yuv420p", 1920, 1080, false},
        VideoCase{"Mp4LosslessTall",
                  {"--record-quality=lossless", "--record-size=600x900"},
                  "h264",
                  "yuvj444p",
                  600,
                  900,
                  true},
        VideoCase{"WebmLosslessWholeInBars",
                  {"--record-quality=lossless", "--record-size=1700x1200"},
                  "vp9",
                  "yuv444p",
                  1700,
                  1200,
                  true}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

// An MP4 is streamable: its index (moov) comes before the pictures (mdat). Its H.264 level is
// the lowest that holds its size at the smallest gap between two pictures: 20 retraces in the
// animation (level 4.0 at 1600 x 1200), one retrace when --record-from makes one (5.0).
TEST(RecordMp4, IndexFirstAndTheLevelOfItsPictures) {
  struct Case {
    std::vector<std::string> options;
    int level;
  };
  for (const Case& c :
       {Case{{"--stop-after=500"}, 40}, Case{{"--stop-after=500", "--record-from=209"}, 50},
        Case{{"--stop-after=500", "--record-size=640x480"}, 22}}) {
    SCOPED_TRACE(c.options.back());
    RunDirectory dir;
    std::vector<std::string> options = {"--frontend=headless", "--record=demo.mp4"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Child run(ruo_in(dir, options));
    ASSERT_EQ(run.wait(120s).exit_status, 0) << run.err();
    const std::string bytes = slurp(dir / "demo.mp4");
    // The top-level boxes in order.
    std::vector<std::string> boxes;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
      const std::uint32_t size =
          static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) << 24 |
                                     static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                     static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                     static_cast<unsigned char>(bytes[at + 3]));
      boxes.push_back(bytes.substr(at + 4, 4));
      if (size < 8) break;
      at += size;
    }
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
    const auto level = run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=level", "-of",
                                            "csv=p=0", (dir / "demo.mp4").string()});
    ASSERT_TRUE(level);
    EXPECT_EQ(std::stoi(*level), c.level);
    EXPECT_TRUE(run_tool("ffmpeg", {"-v", "error", "-xerror", "-i", (dir / "demo.mp4").string(),
                                    "-f", "null", "-"}));
  }
}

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
    const RgbImage expected =
        placed(shown_at(captured(), from + starts[i]), gif.width, gif.height, false);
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

// Not 4:3: black bars beside the picture, which keeps the VGA's colours exactly.
TEST(RecordGif, AWideSizeGetsBlackBars) {
  RunDirectory dir;
  const auto gif = record_gif(dir, {210, 410}, {"--record-size=800x480"});
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->width, 800);
  EXPECT_EQ(gif->height, 480);
  expect_gif_matches(*gif, 210, 410);
}

// Started between two pictures, the recording begins with the one in view.
TEST(RecordGif, AStartBetweenPicturesBeginsWithThePictureInView) {
  RunDirectory dir;
  const auto gif = record_gif(dir, {300, 400}, {"--record-size=320x240"});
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

// A signal in the middle of a recording, once the animation is being recorded (its second
// picture is in the picture log): neither FILE nor a temporary file is left, whether the run could
// stop (SIGTERM) or not (SIGKILL: the file being written has no name yet).
class RecordSignal : public ::testing::TestWithParam<int> {};

TEST_P(RecordSignal, AStoppedRecordingLeavesNoFile) {
  RunDirectory dir;
  Child run(ruo_in(
      dir, {"--frontend=headless", "--clock=real", "--record=demo.mp4", "--picture-log=log"}));
  ASSERT_TRUE(run.wait_for([&] { return std::ranges::count(slurp(dir / "log"), '\n') >= 2; }, 20s))
      << run.err();
  kill(run.pid(), GetParam());
  const ChildEnd end = run.wait(20s);
  if (GetParam() == SIGKILL) {
    EXPECT_EQ(end.signal, SIGKILL);
  } else {
    EXPECT_EQ(end.exit_status, 128 + GetParam());
  }
  EXPECT_EQ(run.err(), "");
  EXPECT_EQ(file_names(dir.path()), (std::vector<std::string>{"log", "ruo.kvf"}));
}

INSTANTIATE_TEST_SUITE_P(, RecordSignal, ::testing::Values(SIGTERM, SIGINT, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// An existing FILE is refused in one line unless --force (or -f); a replaced file keeps its mode;
// a symlink is followed: its target is replaced and the link stays.
TEST(RecordReplace, OnlyWithForceKeepingTheModeAndTheSymlink) {
  RunDirectory dir;
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  };
  write("demo.gif", "keep");
  std::filesystem::permissions(
      dir / "demo.gif", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_directory(dir / "real");
  write("real/target.gif", "keep");
  std::filesystem::create_symlink("real/target.gif", dir / "link.gif");
  std::filesystem::create_symlink("real/missing.gif", dir / "dangling.gif");

  for (const char* name : {"demo.gif", "link.gif", "dangling.gif"}) {
    SCOPED_TRACE(name);
    Child refused(
        ruo_in(dir, {"--frontend=headless", "--stop-after=300", std::string("--record=") + name}));
    EXPECT_EQ(refused.wait().exit_status, 1);
    EXPECT_EQ(refused.err(),
              std::string("ruo: ") + name + ": already exists (--force replaces it)\n");
  }
  EXPECT_EQ(slurp(dir / "demo.gif"), "keep");
  EXPECT_EQ(slurp(dir / "real/target.gif"), "keep");

  for (const char* force : {"--force", "-f"}) {
    for (const char* name : {"demo.gif", "link.gif", "dangling.gif"}) {
      SCOPED_TRACE(std::string(force) + " " + name);
      Child replaced(ruo_in(dir, {"--frontend=headless", "--stop-after=300", force,
                                  std::string("--record=") + name}));
      EXPECT_EQ(replaced.wait().exit_status, 0) << replaced.err();
      EXPECT_EQ(replaced.err(), "");
    }
  }
  EXPECT_TRUE(slurp(dir / "demo.gif").starts_with("GIF89a"));
  EXPECT_EQ(std::filesystem::status(dir / "demo.gif").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.gif"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.gif"));
  EXPECT_TRUE(slurp(dir / "real/target.gif").starts_with("GIF89a"));
  EXPECT_TRUE(slurp(dir / "real/missing.gif").starts_with("GIF89a"));
  EXPECT_EQ(file_names(dir / "real"), (std::vector<std::string>{"missing.gif", "target.gif"}));

  Child alone(ruo_in(dir, {"--frontend=headless", "--stop-after=300", "--force"}));
  EXPECT_EQ(alone.wait().exit_status, 2);
  EXPECT_NE(alone.err().find("--force needs --record=FILE"), std::string::npos) << alone.err();
}

// A recording's temporary file whose process is gone and whose lock is free is removed by the
// next recording into its folder; one whose writer still holds its lock stays, whatever its
// process number says, and so do other programs' files.
TEST(RecordLeftovers, OfAGoneProcessAreRemovedLockedOnesStay) {
  RunDirectory dir;
  // A process that has surely ended, and whose number is not in use now.
  pid_t gone = 0;
  {
    ChildSetup setup;
    setup.args = {"/bin/true"};
    Child child(setup);
    gone = child.pid();
    child.wait();
  }
  ASSERT_NE(kill(gone, 0), 0);
  const std::string old_video = ".demo.mp4." + std::to_string(gone) + ".0.tmp";
  const std::string old_gif = ".other.gif." + std::to_string(gone) + ".3.tmp";
  const std::string locked = ".demo.mp4." + std::to_string(gone) + ".1.tmp";
  const std::string not_ours = ".notes.txt." + std::to_string(gone) + ".0.tmp";
  for (const std::string& name : {old_video, old_gif, locked, not_ours})
    std::ofstream(dir / name) << "part";
  const int lock = open((dir / locked).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  Child run(ruo_in(dir, {"--frontend=headless", "--stop-after=300", "--record=demo.gif"}));
  EXPECT_EQ(run.wait().exit_status, 0) << run.err();
  close(lock);
  EXPECT_EQ(file_names(dir.path()),
            (std::vector<std::string>{locked, not_ours, "demo.gif", "ruo.kvf"}));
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
