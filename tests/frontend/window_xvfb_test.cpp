// The real window on a private X server (Xvfb): what it shows, read back from its renderer,
// equals the headless capture of the same refresh after the 4:3 scaling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "frontend/png_reader.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"

namespace ruo::test {
namespace {

using namespace std::chrono_literals;

std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::set<std::string> files(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Scale 5 makes the window 1600 x 1200: each scanout pixel becomes exactly 5 x 3 window pixels
// (320 x 5 = 1600, 400 x 3 = 1200), and every window pixel's centre lies well inside one scanout
// pixel, so nearest-neighbour sampling has one right answer for every window pixel.
constexpr int kScale = 5;
constexpr int kWindowWidth = 320 * kScale;
constexpr int kWindowHeight = 240 * kScale;
static_assert(kWindowWidth % 320 == 0 && kWindowHeight % 400 == 0);

TEST(WindowOnXvfb, ShowsExactlyTheScanoutOfEachRefreshAtFourToThree) {
#ifndef RUO_HAVE_SDL2
  GTEST_SKIP() << "built without SDL2";
#endif
  const auto xvfb = find_program("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";

  // A private server on a free display that it picks itself and reports on its output.
  ChildSetup server;
  server.args = {xvfb->string(), "-displayfd", "1", "-nolisten",
                 "tcp",          "-screen",    "0", "1920x1440x24"};
  Child x(server);
  ASSERT_TRUE(x.wait_for([&] { return x.out().find('\n') != std::string::npos; }, 20s))
      << "Xvfb did not start: " << x.err();
  std::string display = ":";
  display += x.out().substr(0, x.out().find('\n'));

  TempDirectory dir;
  std::filesystem::copy_file(std::filesystem::path(RUO_SOURCE_DIR) / "data" / "ruo.kvf",
                             dir / "ruo.kvf");
  ChildSetup run;
  run.args = {RUO_BINARY,        "--frontend=window", "--scale=5",
              "--clock=virtual", "--capture=capture", "--stop-after=231"};
  run.directory = dir.path();
  // In the sanitizer build, libraries under SDL (D-Bus, the GL driver) keep memory to the end;
  // leaks of our own code are looked for in the headless runs.
  std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  asan_options += asan_options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  run.set_environment = {{"DISPLAY", display},
                         {"RUO_WINDOW_READBACK", (dir / "window").string()},
                         {"ASAN_OPTIONS", asan_options}};
  run.unset_environment = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  Child ruo(run);
  const ChildEnd end = ruo.wait(60s);
  ASSERT_EQ(end.exit_status, 0) << ruo.err();

  const std::set<std::string> captured = files(dir / "capture");
  EXPECT_EQ(captured, (std::set<std::string>{"000001.png", "000210.png", "000230.png"}));
  EXPECT_EQ(files(dir / "window"), captured);
  for (const std::string& name : captured) {
    SCOPED_TRACE(name);
    const auto scanout = read_png(dir / "capture" / name);
    const auto window = read_png(dir / "window" / name);
    ASSERT_TRUE(scanout && window);
    ASSERT_EQ(window->image.width, kWindowWidth);
    ASSERT_EQ(window->image.height, kWindowHeight);
    int wrong = 0;
    for (int y = 0; y < kWindowHeight; ++y) {
      for (int x = 0; x < kWindowWidth; ++x) {
        const int sx = x * 320 / kWindowWidth;
        const int sy = y * 400 / kWindowHeight;
        if (window->image.at(x, y) != scanout->image.at(sx, sy) && ++wrong <= 5) {
          ADD_FAILURE() << "window pixel (" << x << ", " << y << ") is " << std::hex
                        << window->image.at(x, y) << ", scanout pixel (" << std::dec << sx << ", "
                        << sy << ") is " << std::hex << scanout->image.at(sx, sy);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  x.stop(SIGTERM);
}

}  // namespace
}  // namespace ruo::test
