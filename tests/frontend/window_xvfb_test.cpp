// The real window on a private X server (Xvfb): what it shows, read back from its renderer,
// equals the headless capture of the same refresh after the 4:3 scaling: exactly with nearest
// neighbours, blended only at the scanout pixels' edges with sharp scaling; a scale too large
// for the screen is brought down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "frontend/png_reader.hpp"
#include "support/process.hpp"
#include "support/ruo_run.hpp"
#include "support/temp_directory.hpp"

namespace ruo::test {
namespace {

using namespace std::chrono_literals;

std::set<std::string> files(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A private X server of the given screen size on a free display that it picks itself and
// reports on its output; empty when Xvfb cannot start (the test then fails).
class XServer {
 public:
  explicit XServer(const std::string& screen) {
    const auto xvfb = find_tool("Xvfb");
    if (!xvfb) return;
    ChildSetup server;
    server.args = {xvfb->string(), "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen};
    x_.emplace(server);
    if (x_->wait_for([&] { return x_->out().find('\n') != std::string::npos; }, 20s)) {
      display_ = ":";
      display_ += x_->out().substr(0, x_->out().find('\n'));
    }
  }
  ~XServer() {
    if (x_) x_->stop(SIGTERM);
  }
  const std::string& display() const { return display_; }
  std::string err() const { return x_ ? x_->err() : "Xvfb is not installed"; }

 private:
  std::optional<Child> x_;
  std::string display_;
};

// A window run of ruo that stops after frame 0 has been tested: the capture of every refresh
// and the window's read-back of the same refreshes.
struct WindowRun {
  TempDirectory dir;
  ChildEnd end;
  std::string err;
  std::set<std::string> captured;

  WindowRun(const XServer& x, std::vector<std::string> options,
            std::vector<std::pair<std::string, std::string>> environment = {}) {
    std::filesystem::copy_file(std::filesystem::path(RUO_SOURCE_DIR) / "data" / "ruo.kvf",
                               dir / "ruo.kvf");
    ChildSetup run;
    run.args = {RUO_BINARY, "--frontend=window", "--clock=virtual", "--capture=capture",
                "--stop-after=231"};
    run.args.insert(run.args.end(), options.begin(), options.end());
    run.directory = dir.path();
    // In the sanitizer build, libraries under SDL (D-Bus, the GL driver) keep memory to the end;
    // leaks of our own code are looked for in the headless runs.
    std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan_options += asan_options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    run.set_environment = {{"DISPLAY", x.display()},
                           {"RUO_WINDOW_READBACK", (dir / "window").string()},
                           {"ASAN_OPTIONS", asan_options}};
    run.set_environment.insert(run.set_environment.end(), environment.begin(), environment.end());
    run.unset_environment = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER"};
    Child ruo(run);
    end = ruo.wait(60s);
    err = ruo.err();
    if (std::filesystem::is_directory(dir / "capture")) captured = files(dir / "capture");
  }
};

#ifdef RUO_HAVE_SDL2
#define SKIP_WITHOUT_WINDOW() \
  if (!find_tool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)"
#else
#define SKIP_WITHOUT_WINDOW() GTEST_SKIP() << "built without SDL2"
#endif

// Scale 5 makes the window 1600 x 1200: each scanout pixel becomes exactly 5 x 3 window pixels
// (320 x 5 = 1600, 400 x 3 = 1200), and every window pixel's centre lies well inside one scanout
// pixel, so nearest-neighbour sampling has one right answer for every window pixel.
constexpr int kScale = 5;
constexpr int kWindowWidth = 320 * kScale;
constexpr int kWindowHeight = 240 * kScale;
static_assert(kWindowWidth % 320 == 0 && kWindowHeight % 400 == 0);

// The run ended as --stop-after says, the window showed each captured picture, and `check`
// holds for each pair of read-back window and capture.
void for_each_picture(const WindowRun& run, int width, int height,
                      const std::function<void(const RgbImage&, const RgbImage&)>& check) {
  ASSERT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_EQ(run.captured, (std::set<std::string>{"000001.png", "000210.png", "000230.png"}));
  EXPECT_EQ(files(run.dir / "window"), run.captured);
  for (const std::string& name : run.captured) {
    SCOPED_TRACE(name);
    const auto scanout = read_png(run.dir / "capture" / name);
    const auto window = read_png(run.dir / "window" / name);
    ASSERT_TRUE(scanout && window);
    ASSERT_EQ(window->image.width, width);
    ASSERT_EQ(window->image.height, height);
    check(window->image, scanout->image);
  }
}

TEST(WindowOnXvfb, ShowsExactlyTheScanoutOfEachRefreshAtFourToThree) {
  SKIP_WITHOUT_WINDOW();
  const XServer x("1920x1440x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start: " << x.err();
  const WindowRun run(x, {"--scale=5", "--scaling=nearest"});
  EXPECT_EQ(run.err, "");
  for_each_picture(
      run, kWindowWidth, kWindowHeight, [](const RgbImage& window, const RgbImage& scanout) {
        int wrong = 0;
        for (int y = 0; y < kWindowHeight; ++y) {
          for (int x = 0; x < kWindowWidth; ++x) {
            const int sx = x * 320 / kWindowWidth;
            const int sy = y * 400 / kWindowHeight;
            if (window.at(x, y) != scanout.at(sx, sy) && ++wrong <= 5) {
              ADD_FAILURE() << "window pixel (" << x << ", " << y << ") is " << std::hex
                            << window.at(x, y) << ", scanout pixel (" << std::dec << sx << ", "
                            << sy << ") is " << std::hex << scanout.at(sx, sy);
            }
          }
        }
        EXPECT_EQ(wrong, 0);
      });
}

// The scanout pixels that window pixel i of n along an axis of `size` scanout pixels may show:
// the one under its centre, and a neighbour across a boundary less than one window pixel away.
std::vector<int> may_show(int i, int n, int size) {
  const double centre = (i + 0.5) * size / n;
  const double window_pixel = static_cast<double>(size) / n;
  const int under = static_cast<int>(centre);
  std::vector<int> pixels{under};
  if (centre - under < window_pixel && under > 0) pixels.push_back(under - 1);
  if (under + 1 - centre < window_pixel && under + 1 < size) pixels.push_back(under + 1);
  return pixels;
}

// Sharp scaling: each window pixel is its scanout pixel's colour or, only where scanout pixels
// meet, a blend of those that meet there (every channel between theirs, give or take 1 for
// rounding).
void expect_sharp(const RgbImage& window, const RgbImage& scanout) {
  int wrong = 0;
  for (int y = 0; y < window.height; ++y) {
    const std::vector<int> rows = may_show(y, window.height, scanout.height);
    for (int x = 0; x < window.width; ++x) {
      const std::vector<int> columns = may_show(x, window.width, scanout.width);
      const std::uint32_t shown = window.at(x, y);
      if (shown == scanout.at(columns[0], rows[0])) continue;
      bool between = rows.size() > 1 || columns.size() > 1;
      for (int shift = 0; shift < 24 && between; shift += 8) {
        int low = 255, high = 0;
        for (const int r : rows) {
          for (const int c : columns) {
            const int v = static_cast<int>(scanout.at(c, r) >> shift & 0xFF);
            low = std::min(low, v);
            high = std::max(high, v);
          }
        }
        const int v = static_cast<int>(shown >> shift & 0xFF);
        between = v >= low - 1 && v <= high + 1;
      }
      if (!between && ++wrong <= 5) {
        ADD_FAILURE() << "window pixel (" << x << ", " << y << ") is " << std::hex << shown
                      << ", scanout pixel (" << std::dec << columns[0] << ", " << rows[0] << ") is "
                      << std::hex << scanout.at(columns[0], rows[0]);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// 960 x 720: the scanout's 400 lines become 720, 1.8 each, which nearest neighbours alone show
// as rows 1 and 2 pixels tall by turns; sharp scaling blends where two lines meet. (Full screen,
// where both directions have a step of linear filtering, needs a window manager: Xvfb alone
// leaves the window at its first size.)
TEST(WindowOnXvfb, SharpScalingBlendsOnlyWhereScanoutPixelsMeet) {
  SKIP_WITHOUT_WINDOW();
  const XServer x("1920x1440x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start: " << x.err();
  const WindowRun run(x, {"--scale=3"});
  EXPECT_EQ(run.err, "");
  for_each_picture(run, 960, 720, expect_sharp);
}

// On Xvfb GL is Mesa's software rasteriser, so the window scales the picture on the CPU: it shows
// the very pixels that GL's own scaling (the renderer named in SDL_RENDER_DRIVER, kept as named)
// shows, at whole and at odd scales, sharp and nearest, and full screen (1920 x 1080: a picture
// of 1440 x 1080, filtered in both directions, with bars).
TEST(WindowOnXvfb, ScaledOnTheCpuItShowsWhatGlShows) {
  SKIP_WITHOUT_WINDOW();
  const XServer x("1920x1080x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start: " << x.err();
  const std::vector<std::vector<std::string>> cases = {
      {"--scale=4"}, {"--scale=3", "--scaling=nearest"}, {"--fullscreen"}, {"--scale=1"}};
  for (const auto& options : cases) {
    SCOPED_TRACE(options.front() + (options.size() > 1 ? " " + options.back() : ""));
    const WindowRun cpu(x, options);
    const WindowRun gl(x, options, {{"SDL_RENDER_DRIVER", "opengl"}});
    ASSERT_EQ(cpu.end.exit_status, 0) << cpu.err;
    ASSERT_EQ(gl.end.exit_status, 0) << gl.err;
    ASSERT_EQ(files(cpu.dir / "window"), files(gl.dir / "window"));
    for (const std::string& name : files(gl.dir / "window")) {
      SCOPED_TRACE(name);
      const auto shown = read_png(cpu.dir / "window" / name);
      const auto reference = read_png(gl.dir / "window" / name);
      ASSERT_TRUE(shown && reference);
      ASSERT_EQ(shown->image.width, reference->image.width);
      ASSERT_EQ(shown->image.height, reference->image.height);
      int wrong = 0;
      for (int y = 0; y < shown->image.height; ++y) {
        for (int px = 0; px < shown->image.width; ++px) {
          if (shown->image.at(px, y) != reference->image.at(px, y) && ++wrong <= 5) {
            ADD_FAILURE() << "pixel (" << px << ", " << y << ") is " << std::hex
                          << shown->image.at(px, y) << ", GL shows " << reference->image.at(px, y);
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// --scale=5 used to open 1600 x 1200 on a smaller screen, the title bar off the screen.
TEST(WindowOnXvfb, AScaleTooLargeForTheScreenIsBroughtDownWithANote) {
  SKIP_WITHOUT_WINDOW();
  const XServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start: " << x.err();
  const WindowRun run(x, {"--scale=5"});
  EXPECT_EQ(run.err,
            "ruo: --scale=5 does not fit the screen's 1280 x 1024 usable pixels; the window "
            "opens at scale 4 (1280 x 960)\n");
  for_each_picture(run, 1280, 960, expect_sharp);
}

// The window's size as the X server has it ("1920x1080"), or "" while there is no window.
std::string window_geometry(const XServer& x) {
  ChildSetup query;
  query.args = {find_tool("xdotool")->string(), "search", "--name", "^ruo$", "getwindowgeometry"};
  query.set_environment = {{"DISPLAY", x.display()}};
  Child q(query);
  if (q.wait(20s).exit_status != 0) return "";
  const std::size_t at = q.out().find("Geometry: ");
  if (at == std::string::npos) return "";
  return q.out().substr(at + 10, q.out().find('\n', at) - at - 10);
}

// On a bare X server (no window manager) --fullscreen used to keep the 1280 x 960 window and
// draw into it for 1920 x 1080: the picture cropped and off-centre.
TEST(WindowOnXvfb, FullScreenWithoutAWindowManagerFillsTheScreenAndF11GivesTheWindowBack) {
  SKIP_WITHOUT_WINDOW();
  if (!find_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const XServer x("1920x1080x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start: " << x.err();
  RunDirectory dir;
  ChildSetup setup = ruo_in(dir, {"--frontend=window", "--fullscreen", "--clock=real"});
  std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  asan_options += asan_options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  setup.set_environment = {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", asan_options}};
  setup.unset_environment = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  Child run(setup);
  std::string geometry;
  for (int i = 0; i < 40 && geometry != "1920x1080"; ++i) {
    geometry = window_geometry(x);
    if (geometry != "1920x1080") run.wait_for([] { return false; }, 250ms);
  }
  EXPECT_EQ(geometry, "1920x1080");
  // F11: the window as it opens without --fullscreen, 1280 x 960 (scale 4 fits 1920 x 1080).
  for (int i = 0; i < 40 && geometry != "1280x960"; ++i) {
    ChildSetup key;
    key.args = {find_tool("xdotool")->string(),
                "search",
                "--name",
                "^ruo$",
                "windowfocus",
                "--sync",
                "key",
                "F11"};
    key.set_environment = {{"DISPLAY", x.display()}};
    if (i % 8 == 0) Child(key).wait(20s);
    run.wait_for([] { return false; }, 250ms);
    geometry = window_geometry(x);
  }
  EXPECT_EQ(geometry, "1280x960");
  EXPECT_EQ(run.stop(SIGTERM).exit_status, 128 + SIGTERM) << run.err();
}

}  // namespace
}  // namespace ruo::test
