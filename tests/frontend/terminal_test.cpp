// The terminal frontend on a pseudo-terminal: what it does to the terminal and gives back.
#include "frontend/terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruo::frontend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PseudoTerminal {
 public:
  PseudoTerminal() {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty");
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    tcgetattr(slave_, &original_);
  }
  ~PseudoTerminal() {
    close(slave_);
    close(master_);
  }
  int slave() const { return slave_; }
  const termios& original() const { return original_; }
  termios mode() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  // What the program wrote to the terminal since the last call.
  std::string output() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;)
      out.append(buffer, n);
    return out;
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The line discipline passes the bytes to the slave side at once; make sure they are there.
    int pending = 0;
    for (int i = 0; i < 1000 && pending < static_cast<int>(bytes.size()); ++i) {
      ioctl(slave_, FIONREAD, &pending);
    }
  }

 private:
  int master_ = -1, slave_ = -1;
  termios original_{};
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Every code the keyboard got: the one in the controller, then the queued ones, one per read.
std::vector<std::uint8_t> held_codes(platform::Machine& machine) {
  std::vector<std::uint8_t> codes;
  platform::Keyboard& k = machine.keyboard();
  for (std::size_t n = k.queued() + 1; n > 0; --n)
    codes.push_back(k.read_data());
  return codes;
}

class TerminalFrontend : public testing::Test {
 protected:
  PseudoTerminal pty;
  platform::Machine machine;
  Clock::time_point now = Clock::now();
  std::unique_ptr<Terminal> terminal =
      std::make_unique<Terminal>(pty.slave(), pty.slave(), [this] { return now; });
  void SetUp() override { terminal->attach(machine); }
};

TEST_F(TerminalFrontend, TakesTheTerminalAtTheFirstRetraceAndGivesItBackWhenDone) {
  EXPECT_EQ(pty.output(), "");  // nothing happens before the display starts
  EXPECT_TRUE(same_mode(pty.mode(), pty.original()));

  terminal->retrace_begins(1);
  const std::string taken = pty.output();
  EXPECT_EQ(taken.rfind("\x1b[?1049h\x1b[?25l\x1b[?7l", 0), 0u);
  const termios raw = pty.mode();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl+C still stops the run

  terminal.reset();
  EXPECT_EQ(pty.output(), "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l");
  EXPECT_TRUE(same_mode(pty.mode(), pty.original()));
}

TEST_F(TerminalFrontend, IsGivenBackWhenAnErrorUnwindsThroughIt) {
  try {
    auto unwinding = std::move(terminal);
    unwinding->retrace_begins(1);
    throw std::runtime_error("a fault in the run");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(same_mode(pty.mode(), pty.original()));
  EXPECT_NE(pty.output().find("\x1b[?1049l"), std::string::npos);
}

TEST_F(TerminalFrontend, TypedKeysReachTheKeyboardAtTheNextRetrace) {
  terminal->retrace_begins(1);
  pty.type("\x1b[Aq");
  terminal->retrace_begins(2);
  EXPECT_EQ(held_codes(machine), (std::vector<std::uint8_t>{0xE0, 0x48, 0xE0, 0xC8, 0x10, 0x90}));
}

TEST_F(TerminalFrontend, ALoneEscIsEscOnceNothingFollowedItForAWhile) {
  terminal->retrace_begins(1);
  pty.type("\x1b");
  terminal->retrace_begins(2);
  now += Terminal::kSequenceWait / 2;
  terminal->retrace_begins(3);
  EXPECT_EQ(machine.keyboard().queued(), 0u);
  EXPECT_EQ(machine.keyboard().read_data(), 0x00);  // nothing sent yet

  now += Terminal::kSequenceWait;
  terminal->retrace_begins(4);
  EXPECT_EQ(held_codes(machine), (std::vector<std::uint8_t>{0x01, 0x81}));
}

TEST_F(TerminalFrontend, AnEscWhoseSequenceCompletesLaterIsNoEsc) {
  terminal->retrace_begins(1);
  pty.type("\x1b");
  terminal->retrace_begins(2);
  pty.type("OP");  // F1, split between two reads
  terminal->retrace_begins(3);
  EXPECT_EQ(held_codes(machine), (std::vector<std::uint8_t>{0x3B, 0xBB}));
}

TEST_F(TerminalFrontend, DrawsAChangedPictureAndNothingForTheSamePicture) {
  terminal->retrace_begins(1);
  pty.output();
  auto picture = std::make_unique<platform::Scanout>();
  picture->rgb.fill(0x80);
  terminal->picture_changes(1, *picture);
  const std::string first = pty.output();
  EXPECT_EQ(first.rfind("\x1b[?2026h", 0), 0u);
  EXPECT_NE(first.find("\x1b[48;2;128;128;128m"), std::string::npos);

  terminal->picture_changes(2, *picture);
  EXPECT_EQ(pty.output(), "");
}

// F12's note used to be written over the picture's top row.
TEST_F(TerminalFrontend, TheScreenshotNoteGoesOnTheBottomRowBelowThePicture) {
  terminal->set_screenshot([] { return std::string("wrote ruo-0001.png"); });
  terminal->retrace_begins(1);
  auto picture = std::make_unique<platform::Scanout>();
  picture->rgb.fill(0x80);
  terminal->picture_changes(1, *picture);
  const std::string drawn = pty.output();
  EXPECT_NE(drawn.find("\x1b[23;"), std::string::npos);
  EXPECT_EQ(drawn.find("\x1b[24;"), std::string::npos) << "the bottom row stays free";
  pty.type("\x1b[24~");
  terminal->retrace_begins(2);
  EXPECT_EQ(pty.output(), "\x1b[24;1H\x1b[0mruo: wrote ruo-0001.png\x1b[K");
  EXPECT_EQ(machine.keyboard().read_data(), 0x00) << "F12 never reaches the demo";
}

// A broken invariant aborts the process: no destructor runs, but the terminal is given back.
TEST(TerminalFatalSignal, AnAbortGivesTheTerminalBackAndStillEndsTheProcess) {
  PseudoTerminal pty;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Terminal terminal(pty.slave(), pty.slave());
    terminal.retrace_begins(1);
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  const std::string out = pty.output();
  EXPECT_EQ(out.rfind("\x1b[?1049h", 0), 0u);
  const std::string give_back = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
  ASSERT_GE(out.size(), give_back.size());
  EXPECT_EQ(out.substr(out.size() - give_back.size()), give_back);
  EXPECT_TRUE(same_mode(pty.mode(), pty.original()));
}

}  // namespace
}  // namespace ruo::frontend
