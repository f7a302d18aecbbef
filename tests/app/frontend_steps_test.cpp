// The observers of an unattended run, wired as main wires them, around the display phase on the
// virtual clock: --keys timing, --stop-after and --capture's names and pictures.
#include "app/frontend_steps.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/program_image.hpp"
#include "display/animation_player.hpp"
#include "display/title_picture.hpp"
#include "display/vga_access.hpp"
#include "frontend/png_reader.hpp"
#include "host/extender.hpp"
#include "support/temp_directory.hpp"

namespace ruo::app {
namespace {

// Frame k's palette is all one colour, red = 6k + 3 (6 bits), so each frame is a new picture.
constexpr std::uint8_t frame_red(std::uint32_t k) {
  return static_cast<std::uint8_t>(6 * k + 3);
}

class DisplayRun {
 public:
  explicit DisplayRun(const Options& options)
      : options_(options),
        choice_(open_frontend(options)),
        machine_(platform::MachineConfig{platform::kDefaultExtendedSize, choice_.clock}),
        image_(lay_out_program(machine_)),
        extender_(machine_, image_.layout),
        observers_(std::make_unique<RunObservers>(options_, *choice_.frontend, machine_)) {
    state_.screen_ptr = platform::kVgaMemory - extender_.program_base();
    state_.title_picture = kTitlePicture;
    state_.output.base = *extender_.allocate_high(host::OutputBuffer::kSize);
    platform::Memory& memory = machine_.memory();
    for (std::uint32_t k = 0; k < display::kFrameCount; ++k) {
      const platform::LinearAddress palette = extender_.linear(state_.output.base) +
                                              k * display::kFrameSize + display::kFrameHeaderSize;
      for (std::uint32_t i = 0; i < display::kPaletteSize; i += 3)
        memory.write8(palette + i, frame_red(k));
    }
  }

  // The display phase: mode 13h, the title, the animation. True when ESC ended it, false when a
  // stop request did.
  bool display() {
    try {
      display::VgaAccess(extender_, state_.screen_ptr).set_video_mode(display::kMode13h);
      display::show_title_picture(extender_, state_);
      display::play_animation(extender_, state_);
      return true;
    } catch (const platform::StopRequested&) {
      return false;
    }
  }

  platform::Machine& machine() { return machine_; }
  RunObservers& observers() { return *observers_; }

 private:
  Options options_;
  FrontendChoice choice_;
  platform::Machine machine_;
  ProgramImage image_;
  host::Extender extender_;
  host::ProgramState state_;
  std::unique_ptr<RunObservers> observers_;
};

std::set<std::string> pictures(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

Options headless(const test::TempDirectory& capture) {
  Options o;
  o.frontend = FrontendKind::headless;
  o.capture_directory = capture.path().string();
  return o;
}

// A headless run that nothing ends used to race on the virtual clock, a core at 100 % for ever.
TEST(FrontendChoice, HeadlessRunsOnTheVirtualClockOnlyWhenItEndsByItself) {
  Options o;
  o.frontend = FrontendKind::headless;
  EXPECT_EQ(open_frontend(o).clock, platform::ClockKind::real);
  o.keys = {{5, 0x1E}, {6, 0x81}};
  EXPECT_EQ(open_frontend(o).clock, platform::ClockKind::real);
  o.keys.push_back({7, 0x01});
  EXPECT_EQ(open_frontend(o).clock, platform::ClockKind::virtual_);
  o.keys.clear();
  o.stop_after = 10;
  EXPECT_EQ(open_frontend(o).clock, platform::ClockKind::virtual_);
  o.clock = platform::ClockKind::real;
  EXPECT_EQ(open_frontend(o).clock, platform::ClockKind::real);
  o.stop_after.reset();
  o.clock = platform::ClockKind::virtual_;
  EXPECT_EQ(open_frontend(o).clock, platform::ClockKind::virtual_);
}

TEST(FrontendChoice, TheTerminalRunsOnTheRealClockUnlessTold) {
  Options o;
  o.frontend = FrontendKind::terminal;
  EXPECT_EQ(open_frontend(o).clock, platform::ClockKind::real);
  o.clock = platform::ClockKind::virtual_;
  EXPECT_EQ(open_frontend(o).clock, platform::ClockKind::virtual_);
}

TEST(Capture, NamesEachNewPictureAfterTheFirstRefreshThatShowsIt) {
  test::TempDirectory dir;
  Options o = headless(dir);
  o.stop_after = 431;
  DisplayRun run(o);
  EXPECT_FALSE(run.display());
  // The title from refresh 1, then a frame every 20 retraces from 210.
  EXPECT_EQ(
      pictures(dir.path()),
      (std::set<std::string>{"000001.png", "000210.png", "000230.png", "000250.png", "000270.png",
                             "000290.png", "000310.png", "000330.png", "000350.png", "000370.png",
                             "000390.png", "000410.png", "000430.png"}));
  // Frame 1 at 230, and after the cycle of 200 retraces frame 0 again at 410.
  const auto frame1 = test::read_png(dir / "000230.png");
  ASSERT_TRUE(frame1.has_value());
  EXPECT_EQ(frame1->image.at(0, 0), std::uint32_t{platform::widen(frame_red(1))} << 16);
  EXPECT_EQ(test::read_png(dir / "000410.png")->image.rgb,
            test::read_png(dir / "000210.png")->image.rgb);
}

struct KeysCase {
  const char* name;
  std::vector<ScriptedKey> keys;
  bool esc_ends_it;
  std::set<std::string> pictures;
  std::uint64_t stop_after = 300;
};

void PrintTo(const KeysCase& c, std::ostream* os) {
  *os << c.name;
}

class Keys : public ::testing::TestWithParam<KeysCase> {};

// The animation tests the keyboard at the start of retrace 230 (after frame 0), 250, ...; a key
// sent at the start of retrace R is in the controller for that test.
TEST_P(Keys, ReachTheKeyboardAtTheStartOfTheirRetrace) {
  const KeysCase& c = GetParam();
  test::TempDirectory dir;
  Options o = headless(dir);
  o.keys = c.keys;
  o.stop_after = c.stop_after;
  DisplayRun run(o);
  EXPECT_EQ(run.display(), c.esc_ends_it);
  EXPECT_EQ(pictures(dir.path()), c.pictures);
}

INSTANTIATE_TEST_SUITE_P(
    , Keys,
    ::testing::Values(
        KeysCase{"EscAtTheTestAfterFrame0", {{230, 0x01}}, true, {"000001.png", "000210.png"}},
        KeysCase{"EscJustAfterThatTest",
                 {{231, 0x01}},
                 true,
                 {"000001.png", "000210.png", "000230.png"}},
        // A quick tap between two tests: the press code waits in the controller.
        KeysCase{
            "EscTapDuringFrame0", {{215, 0x01}, {215, 0x81}}, true, {"000001.png", "000210.png"}},
        // A tap during the title does not shorten it (frame 0 still comes at 210); its press
        // code waits in the controller for the test after frame 0.
        KeysCase{
            "EscTapDuringTheTitle", {{5, 0x01}, {6, 0x81}}, true, {"000001.png", "000210.png"}},
        // Other codes let the animation go on: ESC's release, another key, 0.
        KeysCase{
            "OtherCodesGoOn",
            {{229, 0x81}, {249, 0x1E}, {269, 0x00}},
            false,
            {"000001.png", "000210.png", "000230.png", "000250.png", "000270.png", "000290.png"}}),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

// 40 key events (a held key's repeats, a paste), then ESC; before, ESC waited behind them or was
// lost.
std::vector<ScriptedKey> flood_then_esc(std::uint64_t retrace) {
  std::vector<ScriptedKey> keys;
  for (int i = 0; i < 40; ++i)
    keys.push_back({retrace, static_cast<std::uint8_t>(i % 2 == 0 ? 0x1E : 0x9E)});
  keys.push_back({retrace, 0x01});
  return keys;
}

INSTANTIATE_TEST_SUITE_P(
    EscAfterAFlood, Keys,
    ::testing::Values(
        KeysCase{"InTheTitle", flood_then_esc(100), true, {"000001.png", "000210.png"}, 500},
        // Frame 3 is shown from 270; the test after it comes at 290.
        KeysCase{"InFrame3",
                 flood_then_esc(275),
                 true,
                 {"000001.png", "000210.png", "000230.png", "000250.png", "000270.png"},
                 500},
        // Frame 9 (from 390) has no test after it: the next is after frame 0 of the next cycle.
        KeysCase{
            "InFrame9",
            flood_then_esc(395),
            true,
            {"000001.png", "000210.png", "000230.png", "000250.png", "000270.png", "000290.png",
             "000310.png", "000330.png", "000350.png", "000370.png", "000390.png", "000410.png"},
            500}),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

TEST(StopAfter, EndsTheRunAtTheStartOfRetraceN) {
  test::TempDirectory dir;
  Options o = headless(dir);
  o.stop_after = 230;  // frame 1 would be drawn at the start of retrace 230
  DisplayRun run(o);
  EXPECT_FALSE(run.display());
  EXPECT_EQ(pictures(dir.path()), (std::set<std::string>{"000001.png", "000210.png"}));
  EXPECT_EQ(run.observers().stop_status(), 0);
}

TEST(StopSignal, RequestsTheStopAndGivesTheExitStatusOfTheSignal) {
  test::TempDirectory dir;
  DisplayRun run(headless(dir));
  raise(SIGTERM);
  EXPECT_TRUE(run.machine().stop_requested());
  EXPECT_FALSE(run.display());
  EXPECT_EQ(run.observers().stop_status(), 128 + SIGTERM);
  // No retrace was seen: the stop came before the first read of the status port.
  EXPECT_TRUE(pictures(dir.path()).empty());
}

}  // namespace
}  // namespace ruo::app
