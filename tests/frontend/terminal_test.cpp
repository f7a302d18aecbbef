// The terminal frontend on a pseudo-terminal: what it does to the terminal and gives back.
#include "frontend/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
  // Reads until what was read (with `so_far`) ends with `end`, waiting for the terminal's bytes
  // (a pseudo-terminal passes them on a moment later) up to a second at a time.
  std::string output_until(std::string so_far, std::string_view end) {
    for (int i = 0; i < 20; ++i) {
      so_far += output();
      if (so_far.size() >= end.size() &&
          so_far.compare(so_far.size() - end.size(), end.size(), end) == 0)
        break;
      pollfd ready{master_, POLLIN, 0};
      poll(&ready, 1, 1000);
    }
    return so_far;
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

// A picture whose every pixel differs from its neighbours, so that every cell is written.
std::unique_ptr<platform::Scanout> noise(unsigned seed) {
  auto picture = std::make_unique<platform::Scanout>();
  for (std::uint8_t& b : picture->rgb) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return picture;
}

// Whether `bytes` ends outside any escape sequence or UTF-8 character.
bool ends_between_sequences(const std::string& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1B) {
      if (i + 1 >= bytes.size()) return false;
      if (bytes[i + 1] != '[') {
        i += 2;
        continue;
      }
      std::size_t j = i + 2;
      while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7E))
        ++j;
      if (j >= bytes.size()) return false;
      i = j + 1;
    } else if (b >= 0xC0) {
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (i + length > bytes.size()) return false;
      i += length;
    } else {
      ++i;
    }
  }
  return true;
}

// A link that passes 2,000 bytes a retrace (about 140 kB/s), to a terminal that answers each
// status request once it has taken what came before it: a drawing of 80 x 23 cells of noise is
// about 70 KB. The whole of a drawing used to be written at once, however slowly the terminal
// took it, so that ESC waited for all of it.
TEST_F(TerminalFrontend, OnASlowLinkAtMost16KBIsQueuedAndPicturesBetweenAreSkipped) {
  constexpr long kLimit = 16 * 1024;
  constexpr long kPerRetrace = 2000;
  const std::string request = "\x1b[5n";
  std::string seen;          // what the terminal was handed
  long passed = 0;           // of which the link has passed on
  std::size_t answered = 0;  // the requests among them, each answered
  long most_queued = 0;
  const auto queued = [&] {
    seen += pty.output();
    const long q = std::max(0L, static_cast<long>(seen.size()) - passed);
    most_queued = std::max(most_queued, q);
    return 0;  // the local queue, as a pseudo-terminal says
  };
  terminal->set_queue_probe(queued);
  std::uint64_t retrace = 1;
  terminal->retrace_begins(retrace++);
  terminal->picture_changes(1, *noise(1));
  queued();
  EXPECT_LE(most_queued, kLimit);
  EXPECT_GE(most_queued, kLimit - 4096) << "the queue is kept full";
  terminal->picture_changes(2, *noise(2));  // skipped: the first is still on its way
  terminal->picture_changes(3, *noise(3));  // drawn once the first is through
  // The link passes on what it was handed, no more; the terminal answers what reached it.
  const auto pass = [&] {
    queued();
    passed = std::min(passed + kPerRetrace, static_cast<long>(seen.size()));
    std::size_t requests = 0;
    for (std::size_t at = seen.find(request); at != std::string::npos && at < std::size_t(passed);
         at = seen.find(request, at + 1))
      ++requests;
    for (; answered < requests; ++answered)
      pty.type("\x1b[0n");
  };
  for (int i = 0; i < 200; ++i) {
    pass();
    terminal->retrace_begins(retrace++);
  }
  queued();
  EXPECT_LE(most_queued, kLimit);
  std::size_t drawings = 0;
  for (std::size_t at = seen.find("\x1b[?2026h"); at != std::string::npos;
       at = seen.find("\x1b[?2026h", at + 1))
    ++drawings;
  EXPECT_EQ(drawings, 2u) << "the first picture and the latest";
  EXPECT_GT(answered, 10u);
  EXPECT_EQ(machine.keyboard().read_data(), 0x00) << "the answers are no keys";

  // A new drawing on its way when the run ends: the sequence in progress is finished, the
  // update ended and the terminal given back, with nothing else of the drawing.
  terminal->picture_changes(4, *noise(4));
  pass();
  terminal->retrace_begins(retrace++);
  queued();
  const std::size_t before_end = seen.size();
  terminal.reset();
  const std::string end = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
  seen = pty.output_until(seen, end);
  ASSERT_GE(seen.size(), before_end + end.size());
  EXPECT_EQ(seen.substr(seen.size() - end.size()), end);
  EXPECT_LE(seen.size() - before_end, end.size() + 24) << "only the rest of one sequence";
  EXPECT_TRUE(ends_between_sequences(seen.substr(0, seen.size() - end.size())));
  EXPECT_TRUE(same_mode(pty.mode(), pty.original()));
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
