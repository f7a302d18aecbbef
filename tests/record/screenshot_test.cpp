// The screenshot key: F12 writes the picture in view at 4:3 (1280 x 960) as ruo-NNNN.png, the
// first free number,
// never over a file that is there; in the terminal (a pseudo-terminal, as tmux gives) and in the
// window (on a private X server); the key never reaches the demo.
#include "frontend/screenshot.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "record/record_support.hpp"
#include "support/x_server.hpp"

namespace ruo::test {
namespace {

platform::Scanout picture_of(std::uint8_t value) {
  platform::Scanout scanout;
  scanout.rgb.fill(value);
  return scanout;
}

TEST(Screenshots, TakeTheFirstFreeNumberAndNeverOverwrite) {
  TempDirectory dir;
  { std::ofstream(dir / "ruo-0002.png") << "mine"; }
  frontend::Screenshots shots(dir.path());
  EXPECT_EQ(shots.take(), "no picture to save yet");
  shots.picture_changes(1, picture_of(7));
  EXPECT_EQ(shots.take(), "wrote ruo-0001.png");
  shots.picture_changes(2, picture_of(9));
  EXPECT_EQ(shots.take(), "wrote ruo-0003.png");
  EXPECT_EQ(slurp(dir / "ruo-0002.png"), "mine");
  const auto first = read_png(dir / "ruo-0001.png");
  const auto third = read_png(dir / "ruo-0003.png");
  ASSERT_TRUE(first && third);
  EXPECT_EQ(first->image.rgb, std::vector<std::uint8_t>(1280 * 960 * 3, 7));
  EXPECT_EQ(third->image.width, 1280);
  EXPECT_EQ(third->image.height, 960);
  EXPECT_EQ(third->image.at(5, 5), 0x090909u);
}

// How many pixels (x, y) of a 1280 x 960 screenshot do not show pixel (x / 4, y * 5 / 12) of
// `scanout`; -1 when the screenshot is not 1280 x 960.
int pixels_not_shown(const RgbImage& shot, const RgbImage& scanout) {
  if (shot.width != 1280 || shot.height != 960) return -1;
  int wrong = 0;
  for (int y = 0; y < 960; ++y) {
    for (int x = 0; x < 1280; ++x)
      wrong += shot.at(x, y) == scanout.at(x / 4, y * 5 / 12) ? 0 : 1;
  }
  return wrong;
}

// Screenshots used to be the 320 x 400 scanout: a circle came out as a tall ellipse.
TEST(Screenshots, AreFourByThreeAsTheMonitorShowsThePicture) {
  platform::Scanout scanout;
  RgbImage expected{320, 400, {}};
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t p[3] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                 static_cast<std::uint8_t>((x >> 8) | (y >> 8) << 1)};
      for (int c = 0; c < 3; ++c) {
        scanout.rgb[(static_cast<std::size_t>(y) * 320 + x) * 3 + c] = p[c];
        expected.rgb.push_back(p[c]);
      }
    }
  }
  TempDirectory dir;
  frontend::Screenshots shots(dir.path());
  shots.picture_changes(1, scanout);
  EXPECT_EQ(shots.take(), "wrote ruo-0001.png");
  const auto shot = read_png(dir / "ruo-0001.png");
  ASSERT_TRUE(shot);
  ASSERT_EQ(pixels_not_shown(shot->image, expected), 0);
  // Each scan line is 2 or 3 rows high (12 rows for every 5), each pixel 4 wide.
  EXPECT_EQ(shot->image.at(0, 2), shot->image.at(3, 0));
  EXPECT_NE(shot->image.at(0, 3), shot->image.at(0, 2));
  EXPECT_NE(shot->image.at(4, 0), shot->image.at(3, 0));
}

TEST(Screenshots, AFailureIsTheLineToShowNotAnError) {
  frontend::Screenshots shots("/nonexistent-directory-for-ruo");
  shots.picture_changes(1, picture_of(0));
  EXPECT_EQ(shots.take(), "/nonexistent-directory-for-ruo/ruo-0001.png: No such file or directory");
}

// The title is in view from refresh 1 to 209; F12 typed meanwhile saves it.
TEST(ScreenshotKey, F12InTheTerminalSavesThePictureAndSaysSo) {
  RunDirectory dir;
  ChildSetup setup = ruo_in(dir, {"--frontend=terminal", "--clock=real", "--stop-after=150"});
  setup.terminal = true;
  Child run(setup);
  ASSERT_TRUE(run.wait_for([&] { return run.out().find("\u2580") != std::string::npos; }, 10s));
  run.type("\x1b[24~");  // F12 as xterm and tmux send it
  ASSERT_TRUE(run.wait_for([&] { return std::filesystem::exists(dir / "ruo-0001.png"); }, 10s));
  EXPECT_EQ(run.wait(20s).exit_status, 0);
  EXPECT_NE(run.out().find("ruo: wrote ruo-0001.png"), std::string::npos);
  const Pictures title = capture_of_run(2);
  const auto shot = read_png(dir / "ruo-0001.png");
  ASSERT_TRUE(shot);
  EXPECT_EQ(pixels_not_shown(shot->image, title.at(1)), 0);
}

TEST(ScreenshotKey, F12InTheWindowSavesThePicture) {
#ifndef RUO_HAVE_SDL2
  GTEST_SKIP() << "built without SDL2";
#endif
  if (!find_tool("Xvfb") || !find_tool("xdotool")) {
    GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/deps.sh installs them)";
  }
  const XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start: " << x.err();
  const std::string& display = x.display();

  RunDirectory dir;
  ChildSetup setup = ruo_in(dir, {"--frontend=window", "--scale=1", "--clock=real"});
  x.show_on(setup);
  Child run(setup);
  // No window manager: the window is given the focus, then F12 is pressed until a screenshot
  // appears (a press before the window reads its keys is lost).
  bool saved = false;
  for (int attempt = 0; attempt < 20 && !saved; ++attempt) {
    ChildSetup key;
    key.args = {find_tool("xdotool")->string(),
                "search",
                "--sync",
                "--name",
                "^ruo$",
                "windowfocus",
                "--sync",
                "key",
                "F12"};
    key.set_environment = {{"DISPLAY", display}};
    Child press(key);
    EXPECT_EQ(press.wait(20s).exit_status, 0) << press.err();
    saved = run.wait_for([&] { return std::filesystem::exists(dir / "ruo-0001.png"); }, 500ms);
  }
  ASSERT_TRUE(saved) << run.err();
  // The title says so for a moment.
  ChildSetup title;
  // The file appears as it begins to be written; the title follows once it is whole.
  title.args = {find_tool("xdotool")->string(), "search", "--sync", "--name",
                "^ruo - wrote ruo-0001.png$"};
  title.set_environment = {{"DISPLAY", display}};
  Child search(title);
  EXPECT_EQ(search.wait(20s).exit_status, 0) << "the window's title does not tell";
  EXPECT_EQ(run.stop(SIGTERM).exit_status, 128 + SIGTERM) << run.err();
  EXPECT_EQ(run.err(), "");
  // The picture in view then: the title, or a frame of the animation on a slow machine.
  const Pictures shown = capture_of_run(410);
  const auto shot = read_png(dir / "ruo-0001.png");
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->image.width, 1280);
  ASSERT_EQ(shot->image.height, 960);
  bool found = false;
  for (const auto& [refresh, picture] : shown)
    found |= pixels_not_shown(shot->image, picture) == 0;
  EXPECT_TRUE(found) << "the screenshot is none of the pictures of the first cycle";
}

}  // namespace
}  // namespace ruo::test
