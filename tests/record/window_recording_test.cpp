// A recording made from the window on the real clock keeps the demo's time: the encoder works
// on its own thread, so the demo's pictures change at the retraces they change at headless
// (the picture log), and the recording is the headless one frame for frame and stamp for stamp.
#include <gtest/gtest.h>

#include "record/record_support.hpp"
#include "support/x_server.hpp"

namespace ruo::test {
namespace {

constexpr int kStop = 470;  // the title and 13 pictures of the animation: 6.7 s

struct Recorded {
  std::string log;
  std::string frames;  // ffmpeg's framemd5 of the recording: each frame's stamp, length and hash
};

Recorded recorded(const std::vector<std::string>& options, const XServer* x) {
  RunDirectory dir;
  std::vector<std::string> all = {"--record=demo.mp4", "--picture-log=log",
                                  "--stop-after=" + std::to_string(kStop)};
  all.insert(all.end(), options.begin(), options.end());
  ChildSetup setup = ruo_in(dir, all);
  if (x != nullptr) x->show_on(setup);
  Child run(setup);
  const ChildEnd end = run.wait(120s);
  EXPECT_EQ(end.exit_status, 0) << run.err();
  EXPECT_EQ(run.err(), "");
  std::string error;
  const auto frames = run_tool("ffmpeg",
                               {"-v", "error", "-i", (dir / "demo.mp4").string(), "-fps_mode",
                                "passthrough", "-f", "framemd5", "-"},
                               &error);
  EXPECT_TRUE(frames) << error;
  return {slurp(dir / "log"), frames.value_or("")};
}

TEST(WindowRecording, KeepsTimeAndEqualsTheHeadlessRecording) {
#ifndef RUO_HAVE_SDL2
  GTEST_SKIP() << "built without SDL2";
#endif
  if (!find_tool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
  const XServer x;
  ASSERT_FALSE(x.display().empty()) << x.err();
  const Recorded headless = recorded({"--frontend=headless"}, nullptr);
  // The title at 1, then a picture every 20 retraces from 210.
  std::vector<std::uint64_t> starts = {1};
  for (std::uint64_t r = 210; r < kStop; r += 20)
    starts.push_back(r);
  const auto refreshes = [](const std::string& log) {
    std::vector<std::uint64_t> found;
    std::stringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      found.push_back(std::stoull(line));
    return found;
  };
  ASSERT_EQ(refreshes(headless.log), starts) << headless.log;
  ASSERT_NE(headless.frames, "");
  // The real clock on a machine that other work keeps busy can make the demo itself late, with
  // or without a recording, by a retrace or two at the animation's start: up to three runs, of
  // which one must keep time exactly. A recording on the demo's thread is late in every run,
  // and later with every picture.
  Recorded window;
  for (int attempt = 0; attempt < 3; ++attempt) {
    window = recorded({"--frontend=window", "--scale=2", "--clock=real"}, &x);
    if (window.log == headless.log) break;
  }
  EXPECT_EQ(refreshes(window.log), starts) << window.log;
  EXPECT_EQ(window.frames, headless.frames);
}

}  // namespace
}  // namespace ruo::test
