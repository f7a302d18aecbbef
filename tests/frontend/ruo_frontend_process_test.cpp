// The ruo program as a process: unattended runs, their pictures, errors and exit statuses, the
// signals that stop it and the terminal it gives back.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "frontend/png_reader.hpp"
#include "platform/vga.hpp"
#include "support/process.hpp"
#include "support/ruo_run.hpp"
#include "support/temp_directory.hpp"

namespace ruo::test {
namespace {

using namespace std::chrono_literals;

ChildSetup ruo(const RunDirectory& dir, std::vector<std::string> options) {
  ChildSetup setup = ruo_in(dir, std::move(options));
  // The terminal's kind and the locale decide how the terminal is drawn on.
  setup.set_environment = {
      {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"LC_ALL", "C.UTF-8"}};
  return setup;
}

std::set<std::string> files(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The title picture as the monitor shows it: data/title.rix (RIX3: palette at 10, pixels at 778),
// each of its 200 rows two scan lines, the 6-bit palette widened to 8 bits.
std::vector<std::uint8_t> title_scanout() {
  std::ifstream in(std::string(RUO_SOURCE_DIR) + "/data/title.rix", std::ios::binary);
  const std::vector<std::uint8_t> rix((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(rix.size(), 64'778u);
  std::vector<std::uint8_t> rgb;
  if (rix.size() != 64'778u) return rgb;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t index = rix[778 + (y / 2) * 320 + x];
      for (int c = 0; c < 3; ++c)
        rgb.push_back(platform::widen(rix[10 + index * 3 + c]));
    }
  }
  return rgb;
}

TEST(RuoHeadless, CapturesTheTitleAsRefresh1AndStops) {
  RunDirectory dir;
  Child child(ruo(dir, {"--frontend=headless", "--capture=pictures", "--stop-after=2"}));
  const ChildEnd end = child.wait();
  EXPECT_EQ(end.exit_status, 0) << child.err();
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(files(dir / "pictures"), std::set<std::string>{"000001.png"});
  const auto png = read_png(dir / "pictures" / "000001.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_EQ(png->color_type, 2);
  EXPECT_EQ(png->image.width, 320);
  EXPECT_EQ(png->image.height, 400);
  EXPECT_TRUE(png->image.rgb == title_scanout());
}

// Keys during the title do not shorten it: the first animation frame still comes at 210.
TEST(RuoHeadless, TheTitleStays210RetracesWhateverKeysArrive) {
  RunDirectory dir;
  std::string keys;
  for (int r = 1; r <= 200; ++r) {
    if (!keys.empty()) keys += ',';
    keys += std::to_string(r);
    keys += ":01";
  }
  Child child(ruo(
      dir, {"--frontend=headless", "--capture=pictures", "--keys=" + keys, "--stop-after=211"}));
  EXPECT_EQ(child.wait().exit_status, 0) << child.err();
  const std::set<std::string> names = files(dir / "pictures");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(*names.begin(), "000001.png");
  EXPECT_EQ(*std::next(names.begin()), "000210.png");
}

TEST(RuoHeadless, EscEndsTheRunWithStatus0) {
  RunDirectory dir;
  Child child(ruo(dir, {"--frontend=headless", "--keys=300:01,301:81", "--stop-after=100000"}));
  const ChildEnd end = child.wait();
  EXPECT_EQ(end.exit_status, 0) << child.err();
  EXPECT_EQ(child.err(), "");
}

// Runs as root in CI: a directory below a regular file cannot be made by anyone.
TEST(RuoHeadless, ACaptureDirectoryThatCannotBeMadeIsAnErrorBeforeTheRun) {
  RunDirectory dir;
  std::ofstream(dir / "file") << "x";
  Child child(ruo(dir, {"--frontend=headless", "--capture=file/pictures", "--stop-after=2"}));
  const ChildEnd end = child.wait();
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_EQ(child.err(), "ruo: file/pictures: Not a directory\n");
}

TEST(RuoWindow, NoDisplayIsAnErrorWhenTheWindowWasAskedFor) {
  RunDirectory dir;
  Child child(ruo(dir, {"--frontend=window", "--stop-after=2"}));
  const ChildEnd end = child.wait();
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_EQ(child.err().rfind("ruo: cannot open a window: ", 0), 0u) << child.err();
  EXPECT_EQ(std::count(child.err().begin(), child.err().end(), '\n'), 1);
}

// The reason used to be SDL's complaint about the last driver it tried ("KMSDRM not available").
TEST(RuoWindow, TheNoDisplayMessageSaysWhatIsMissing) {
#ifndef RUO_HAVE_SDL2
  GTEST_SKIP() << "built without SDL2: the window is not there at all";
#endif
  struct Case {
    std::vector<std::pair<std::string, std::string>> environment;
    std::string reason;
  };
  const Case cases[] = {
      {{}, "no display: DISPLAY and WAYLAND_DISPLAY are not set"},
      // A display number that no server in the test's machine answers.
      {{{"DISPLAY", ":77"}}, "cannot connect to the display ':77'"},
  };
  for (const Case& c : cases) {
    RunDirectory dir;
    ChildSetup setup = ruo(dir, {"--frontend=window", "--stop-after=2"});
    setup.set_environment = c.environment;
    // In the sanitizer build, D-Bus under SDL keeps memory to the end (see the Xvfb test).
    std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan_options += asan_options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    setup.set_environment.emplace_back("ASAN_OPTIONS", asan_options);
    setup.unset_environment.push_back("SDL_VIDEODRIVER");
    Child child(setup);
    EXPECT_EQ(child.wait().exit_status, 1);
    EXPECT_EQ(child.err(), "ruo: cannot open a window: " + c.reason + "\n");
  }
}

// Without a display and with the output going to a pipe, auto is headless, silently, and so on
// the virtual clock: the run reaches retrace 2 at once.
TEST(RuoAuto, FallsBackToHeadlessQuietly) {
  RunDirectory dir;
  Child child(ruo(dir, {"--capture=pictures", "--stop-after=2"}));
  const ChildEnd end = child.wait();
  EXPECT_EQ(end.exit_status, 0);
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(child.out(), "");
  EXPECT_EQ(files(dir / "pictures"), std::set<std::string>{"000001.png"});
}

bool same_mode(const termios& a, const termios& b);

// What auto's fallback says of the window here: the tests' runs have no display.
#ifdef RUO_HAVE_SDL2
const std::string kNoWindow = "no display (DISPLAY is not set)";
#else
const std::string kNoWindow = "this ruo has no window";
#endif

// A run that would not end by itself used to go on without a word, and ESC typed into its
// terminal was only echoed.
TEST(RuoAuto, AHeadlessRunWithoutAnEndSaysSoInOneLine) {
  RunDirectory dir;
  ChildSetup setup = ruo(dir, {"--capture=pictures"});
  setup.set_environment = {{"TERM", "dumb"}};
  Child child(setup);
  const std::string line =
      "ruo: no picture: " + kNoWindow +
      ", standard output is no terminal; running until Ctrl+C (or --stop-after=N)\n";
  ASSERT_TRUE(child.wait_for([&] { return child.err() == line; }, 10s)) << child.err();
  ASSERT_TRUE(child.wait_for(
      [&] { return std::filesystem::exists(dir / "pictures" / "000001.png"); }, 10s));
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.wait(10s).exit_status, 128 + SIGINT);
  EXPECT_EQ(child.err(), line);
  EXPECT_EQ(child.out(), "");
}

TEST(RuoAuto, AHeadlessRunOnATerminalEndsOnEscAndGivesTheTerminalBack) {
  RunDirectory dir;
  ChildSetup setup = ruo(dir, {"--clock=virtual"});
  setup.set_environment = {{"TERM", "dumb"}, {"LC_ALL", "C.UTF-8"}};
  setup.terminal = true;
  Child child(setup);
  const std::string line =
      "ruo: no picture: " + kNoWindow +
      ", TERM=dumb cannot place the cursor; running until Ctrl+C (or --stop-after=N)";
  ASSERT_TRUE(child.wait_for([&] { return child.out().find(line) != std::string::npos; }, 10s))
      << child.out();
  ASSERT_TRUE(child.wait_for(
      [&] { return !same_mode(child.terminal_mode(), child.original_terminal_mode()); }, 10s));
  child.type("\x1b");
  const ChildEnd end = child.wait(20s);
  EXPECT_EQ(end.exit_status, 0);
  EXPECT_TRUE(same_mode(child.terminal_mode(), child.original_terminal_mode()));
  EXPECT_EQ(child.out().find("\x1b["), std::string::npos) << "nothing drawn";
}

struct SignalCase {
  int signal;
  const char* name;
};
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class RuoStopSignal : public ::testing::TestWithParam<SignalCase> {};

// On the real clock the title lasts 3 seconds; the signal comes as soon as it is shown.
TEST_P(RuoStopSignal, EndsTheRunWith128PlusTheSignal) {
  RunDirectory dir;
  Child child(ruo(dir, {"--frontend=headless", "--clock=real", "--capture=pictures"}));
  ASSERT_TRUE(child.wait_for(
      [&] { return std::filesystem::exists(dir / "pictures" / "000001.png"); }, 10s));
  kill(child.pid(), GetParam().signal);
  const ChildEnd end = child.wait(10s);
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.exit_status, 128 + GetParam().signal);
  EXPECT_EQ(child.err(), "");
}

INSTANTIATE_TEST_SUITE_P(, RuoStopSignal,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

constexpr std::string_view kTakeOver = "\x1b[?1049h";
constexpr std::string_view kGiveBack = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(RuoTerminal, ASignalGivesTheTerminalBack) {
  RunDirectory dir;
  ChildSetup setup = ruo(dir, {"--frontend=terminal"});
  setup.terminal = true;
  Child child(setup);
  // The title drawn: half blocks on the alternate screen.
  ASSERT_TRUE(child.wait_for([&] { return child.out().find("\u2580") != std::string::npos; }, 10s));
  EXPECT_FALSE(same_mode(child.terminal_mode(), child.original_terminal_mode()));
  kill(child.pid(), SIGTERM);
  const ChildEnd end = child.wait(10s);
  EXPECT_EQ(end.exit_status, 128 + SIGTERM);
  EXPECT_EQ(child.out().rfind(kTakeOver, 0), 0u);
  EXPECT_TRUE(ends_with(child.out(), kGiveBack));
  EXPECT_TRUE(same_mode(child.terminal_mode(), child.original_terminal_mode()));
}

// On the virtual clock the run races on; a lone ESC typed into the terminal ends it at the next
// keyboard test.
TEST(RuoTerminal, ALoneEscEndsTheRunAndGivesTheTerminalBack) {
  RunDirectory dir;
  ChildSetup setup = ruo(dir, {"--frontend=terminal", "--clock=virtual"});
  setup.terminal = true;
  Child child(setup);
  ASSERT_TRUE(child.wait_for([&] { return child.out().find("\u2580") != std::string::npos; }, 10s));
  child.type("\x1b");
  const ChildEnd end = child.wait(20s);
  EXPECT_EQ(end.exit_status, 0);
  EXPECT_TRUE(ends_with(child.out(), kGiveBack));
  EXPECT_TRUE(same_mode(child.terminal_mode(), child.original_terminal_mode()));
}

bool drawn_since(const Child& child, std::size_t from) {
  return child.out().find("\u2580", from) != std::string::npos;
}

// Ctrl+Z then fg used to freeze the picture, with the terminal left raw and keys echoed over it.
TEST(RuoTerminal, CtrlZGivesTheTerminalBackAndStopsAndFgTakesItOverAgain) {
  RunDirectory dir;
  ChildSetup setup = ruo(dir, {"--frontend=terminal"});
  setup.terminal = true;
  setup.job_control = true;
  Child child(setup);
  ASSERT_TRUE(child.wait_for([&] { return drawn_since(child, 0); }, 10s));
  EXPECT_FALSE(same_mode(child.terminal_mode(), child.original_terminal_mode()));

  child.type("\x1a");  // Ctrl+Z: the terminal sends SIGTSTP to the foreground job
  ASSERT_TRUE(child.wait_for([&] { return child.stopped(); }, 10s));
  EXPECT_TRUE(same_mode(child.terminal_mode(), child.original_terminal_mode()));
  EXPECT_TRUE(ends_with(child.out(), kGiveBack));

  const std::size_t stopped_at = child.out().size();
  kill(child.pid(), SIGCONT);  // fg
  ASSERT_TRUE(child.wait_for([&] { return drawn_since(child, stopped_at); }, 10s));
  EXPECT_EQ(child.out().find(kTakeOver, stopped_at), stopped_at) << "taken over, then redrawn";
  EXPECT_FALSE(child.stopped());
  EXPECT_FALSE(same_mode(child.terminal_mode(), child.original_terminal_mode()));

  child.type("\x1b");
  const ChildEnd end = child.wait(20s);
  EXPECT_EQ(end.exit_status, 0);
  EXPECT_TRUE(ends_with(child.out(), kGiveBack));
  EXPECT_TRUE(same_mode(child.terminal_mode(), child.original_terminal_mode()));
}

// kill %1 of a stopped ruo (SIGTERM, then SIGCONT, with the shell holding the terminal) used to
// leave it stopped again: continued in the background it set the terminal's mode and got SIGTTOU.
TEST(RuoTerminal, AStoppedRunContinuedInTheBackgroundEndsOnSigterm) {
  RunDirectory dir;
  ChildSetup setup = ruo(dir, {"--frontend=terminal"});
  setup.terminal = true;
  setup.job_control = true;
  setup.shell_takes_terminal_on_stop = true;
  Child child(setup);
  ASSERT_TRUE(child.wait_for([&] { return drawn_since(child, 0); }, 10s));
  child.type("\x1a");  // Ctrl+Z
  ASSERT_TRUE(child.wait_for([&] { return child.stopped(); }, 10s));
  ASSERT_TRUE(child.wait_for([&] { return ends_with(child.out(), kGiveBack); }, 10s));
  // The shell takes the terminal once it has seen the stop.
  ASSERT_TRUE(child.wait_for([&] { return !child.in_foreground(); }, 10s));
  const std::size_t stopped_at = child.out().size();
  kill(child.pid(), SIGTERM);
  kill(child.pid(), SIGCONT);
  const ChildEnd end = child.wait(10s);
  EXPECT_EQ(end.exit_status, 128 + SIGTERM);
  EXPECT_EQ(child.out().size(), stopped_at) << "nothing written from the background";
  EXPECT_TRUE(same_mode(child.terminal_mode(), child.original_terminal_mode()));
}

class RuoEndingSignal : public ::testing::TestWithParam<SignalCase> {};

// SIGQUIT, SIGUSR1 and SIGALRM used to end the process with the terminal still taken over.
TEST_P(RuoEndingSignal, GivesTheTerminalBackAndEndsTheProcessAsTheSignalDoes) {
  RunDirectory dir;
  ChildSetup setup = ruo(dir, {"--frontend=terminal"});
  setup.terminal = true;
  Child child(setup);
  ASSERT_TRUE(child.wait_for([&] { return drawn_since(child, 0); }, 10s));
  kill(child.pid(), GetParam().signal);
  const ChildEnd end = child.wait(10s);
  EXPECT_EQ(end.signal, GetParam().signal);
  EXPECT_TRUE(ends_with(child.out(), kGiveBack));
  EXPECT_TRUE(same_mode(child.terminal_mode(), child.original_terminal_mode()));
}

INSTANTIATE_TEST_SUITE_P(, RuoEndingSignal,
                         ::testing::Values(SignalCase{SIGQUIT, "SIGQUIT"},
                                           SignalCase{SIGUSR1, "SIGUSR1"},
                                           SignalCase{SIGALRM, "SIGALRM"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

struct TerminalKindCase {
  const char* name;
  const char* term;
  const char* colorterm;
  const char* locale;
  std::vector<std::string> in_output;  // sequences that must be there
  std::vector<std::string> not_in_output;
};

class RuoTerminalKind : public ::testing::TestWithParam<TerminalKindCase> {};

// The terminal frontend used to draw 24-bit half blocks whatever TERM and the locale said.
TEST_P(RuoTerminalKind, DrawsWithTheColoursAndCharactersItHas) {
  const TerminalKindCase& c = GetParam();
  RunDirectory dir;
  ChildSetup setup = ruo(dir, {"--frontend=terminal", "--clock=virtual", "--stop-after=2"});
  setup.set_environment = {{"TERM", c.term}, {"COLORTERM", c.colorterm}, {"LC_ALL", c.locale}};
  setup.terminal = true;
  Child child(setup);
  EXPECT_EQ(child.wait(20s).exit_status, 0);
  for (const std::string& s : c.in_output)
    EXPECT_NE(child.out().find(s), std::string::npos) << "no " << s.substr(1);
  for (const std::string& s : c.not_in_output)
    EXPECT_EQ(child.out().find(s), std::string::npos) << "a " << s.substr(1);
}

const std::string kHalfBlock = "\u2580";
const std::string kDirect = "\x1b[48;2;";
const std::string k256 = "\x1b[48;5;";

INSTANTIATE_TEST_SUITE_P(
    , RuoTerminalKind,
    ::testing::Values(
        TerminalKindCase{
            "Truecolor", "xterm-256color", "truecolor", "C.UTF-8", {kHalfBlock, kDirect}, {k256}},
        TerminalKindCase{
            "Colors256", "xterm-256color", "", "C.UTF-8", {kHalfBlock, k256}, {kDirect}},
        TerminalKindCase{
            "Colors8", "linux", "", "C.UTF-8", {kHalfBlock, "\x1b[40m"}, {kDirect, k256}},
        TerminalKindCase{"CLocale", "xterm-256color", "", "C", {k256}, {kHalfBlock, kDirect}}),
    [](const ::testing::TestParamInfo<TerminalKindCase>& info) {
      return std::string(info.param.name);
    });

TEST(RuoTerminal, ADumbTerminalIsNotChosenAndCannotBeAskedFor) {
  RunDirectory dir;
  for (const char* term : {"dumb", "no-such-terminal"}) {
    ChildSetup setup = ruo(dir, {"--stop-after=2"});
    setup.set_environment = {{"TERM", term}, {"LC_ALL", "C.UTF-8"}};
    setup.terminal = true;
    Child automatic(setup);
    EXPECT_EQ(automatic.wait(20s).exit_status, 0);
    EXPECT_EQ(automatic.out(), "") << "auto ran headless";
  }
  ChildSetup setup = ruo(dir, {"--frontend=terminal", "--stop-after=2"});
  setup.set_environment = {{"TERM", "dumb"}};
  Child asked(setup);
  EXPECT_EQ(asked.wait(20s).exit_status, 1);
  EXPECT_EQ(asked.err(), "ruo: cannot use the terminal: TERM=dumb cannot place the cursor\n");
}

}  // namespace
}  // namespace ruo::test
