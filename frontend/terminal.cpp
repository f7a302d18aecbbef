#include "frontend/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontend/scan_codes.hpp"
#include "frontend/screenshot.hpp"
#include "frontend/terminal_keys.hpp"

namespace ruo::frontend {

namespace {

// Alternate screen on, cursor hidden, automatic wrap off (a cell written in the last column
// must not scroll the screen).
constexpr std::string_view kTakeOver = "\x1b[?1049h\x1b[?25l\x1b[?7l";
// Colours reset, automatic wrap and cursor back, alternate screen off.
constexpr std::string_view kGiveBack = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// Synchronised update: terminals that know it show a redraw at once instead of cell by cell;
// the others ignore it.
constexpr std::string_view kBeginUpdate = "\x1b[?2026h";
constexpr std::string_view kEndUpdate = "\x1b[?2026l";

// The size assumed when the output is no terminal and COLUMNS and LINES do not say.
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;

// How long a full terminal output may keep us waiting before the rest of a drawing is dropped.
constexpr int kOutputPatienceMs = 1000;

// At most this much is left queued for the terminal (by the queue probe); the rest of a drawing
// waits with us, where it can still be dropped.
constexpr int kQueueLimit = 16 * 1024;
// A write hands the terminal at most this much at once: a write into a queue that has less room
// waits for the room.
constexpr std::size_t kWriteChunk = 4096;

// Where the escape sequence or character that byte `at` of `bytes` falls in ends: `at` itself
// when a new one begins there. The drawings hold CSI sequences (ESC [ ... final byte), ESC 7
// and ESC 8, and UTF-8 characters.
std::size_t end_of_sequence(std::string_view bytes, std::size_t at) {
  enum { ground, escape, csi, utf8 } state = ground;
  int continuation = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (state == ground && i >= at) return i;
    const auto b = static_cast<unsigned char>(bytes[i]);
    switch (state) {
      case ground:
        if (b == 0x1B) {
          state = escape;
        } else if (b >= 0xC0) {
          state = utf8;
          continuation = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        }
        break;
      case escape:
        state = b == '[' ? csi : ground;
        break;
      case csi:
        if (b >= 0x40 && b <= 0x7E) state = ground;
        break;
      case utf8:
        if (--continuation == 0) state = ground;
        break;
    }
  }
  return bytes.size();
}

// The status request (DSR 5) and its answer, "no malfunction": a terminal answers once it has
// taken everything before the request, which tells how much is still on its way to it (over
// ssh too, where the local queue says nothing). Sent every kRequestEvery bytes of a drawing.
constexpr std::string_view kStatusRequest = "\x1b[5n";
constexpr std::string_view kStatusAnswer = "\x1b[0n";
constexpr std::size_t kRequestEvery = 4096;
// A terminal that has not answered its first request within this long is taken for one that
// does not answer: no more requests are sent, and only the local queue is watched.
constexpr std::chrono::seconds kFirstAnswerPatience{2};
// How long giving the terminal back waits for the answers still on their way (so that none
// reaches the shell as typed keys).
constexpr int kLastAnswersPatienceMs = 1500;

int bytes_queued_for(int fd) {
  int queued = 0;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

// The signals whose default action ends the process. Each gives the terminal back before the
// process goes: the first six are faults of our own (or abort()), the others are sent (by the
// terminal, kill, a time limit, a write to a closed pipe). SIGINT, SIGTERM and SIGHUP are not here:
// they stop the run cleanly (stop_signals.hpp), and it unwinds through the terminal's destructor.
constexpr int kEndingSignals[] = {SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGSYS,
                                  SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGSTKFLT, SIGPWR};
// The faults that come back by themselves when the faulting instruction runs again.
constexpr bool is_fault(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL || signal_number == SIGSYS;
}

// What a signal handler needs to give the terminal back. A handler can reach nothing but static
// storage, so this is the one piece of process-wide state of the terminal frontend: set while a
// Terminal holds the terminal, cleared when it gives it back. Job control (Ctrl+Z, then fg) only
// raises flags here; the frontend acts on them at the next retrace.
struct SignalRestore {
  std::atomic<bool> armed{false};
  std::atomic<bool> claimed{
      false};  // the terminal is ours now (not while stopped or in the background)
  int input_fd = -1;
  int output_fd = -1;
  bool has_mode = false;
  termios mode{};
  struct sigaction previous[std::size(kEndingSignals)]{};
  std::atomic<bool> stop_asked{false};  // SIGTSTP came: give the terminal back and stop
  std::atomic<bool> continued{false};   // SIGCONT came: take the terminal over again
  struct sigaction previous_stop {};
  struct sigaction previous_continue {};
};
SignalRestore signal_restore;
static_assert(std::atomic<bool>::is_always_lock_free);

// Only async-signal-safe calls: tcsetattr, write, sigaction and raise. The mode first, in case
// the output is a closed pipe and the write raises SIGPIPE again. Then the handler that was there
// before (the default, or a sanitizer's) takes the signal as if this one had never been: a fault
// comes back when the faulting instruction runs again on return; a signal that was sent (kill,
// abort, the terminal's Ctrl+\, a write to a closed pipe) is sent again.
void give_back_on_ending_signal(int signal_number, siginfo_t* info, void*) {
  if (signal_restore.armed.exchange(false) && signal_restore.claimed.load()) {
    if (signal_restore.has_mode) tcsetattr(signal_restore.input_fd, TCSANOW, &signal_restore.mode);
    if (signal_restore.output_fd >= 0) {
      [[maybe_unused]] const ssize_t ignored =
          write(signal_restore.output_fd, kGiveBack.data(), kGiveBack.size());
    }
  }
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == signal_number)
      sigaction(signal_number, &signal_restore.previous[i], nullptr);
  }
  const bool comes_back = is_fault(signal_number) && info != nullptr && info->si_code > 0;
  if (!comes_back) raise(signal_number);
}

void note_stop_asked(int) {
  signal_restore.stop_asked.store(true);
}
void note_continued(int) {
  signal_restore.continued.store(true);
  platform::RetraceClock::process_continued();  // the clock holds still over a SIGSTOP too
}

void set_handler(int signal_number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, previous);
}

void arm_signal_restore(int input_fd, int output_fd, const std::optional<termios>& mode) {
  signal_restore.input_fd = input_fd;
  signal_restore.output_fd = output_fd;
  signal_restore.has_mode = mode.has_value();
  if (mode) signal_restore.mode = *mode;
  struct sigaction action {};
  action.sa_sigaction = give_back_on_ending_signal;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  signal_restore.armed.store(true);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], nullptr, &signal_restore.previous[i]);
    // A signal that whoever started us ignores stays ignored.
    if (signal_restore.previous[i].sa_handler != SIG_IGN)
      sigaction(kEndingSignals[i], &action, nullptr);
  }
  signal_restore.stop_asked.store(false);
  signal_restore.continued.store(false);
  set_handler(SIGCONT, note_continued, &signal_restore.previous_continue);
  // Ignored by whoever started us (a shell without job control): Ctrl+Z stays without effect.
  sigaction(SIGTSTP, nullptr, &signal_restore.previous_stop);
  if (signal_restore.previous_stop.sa_handler != SIG_IGN)
    set_handler(SIGTSTP, note_stop_asked, nullptr);
}

void disarm_signal_restore() {
  signal_restore.armed.store(false);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &signal_restore.previous[i], nullptr);
  }
  sigaction(SIGTSTP, &signal_restore.previous_stop, nullptr);
  sigaction(SIGCONT, &signal_restore.previous_continue, nullptr);
}

// Stops the process as SIGTSTP's default action does, and returns once it is continued.
void stop_this_process() {
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &ours);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
}

int environment_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (end != text && *end == '\0' && value > 0 && value < 10'000) ? static_cast<int>(value)
                                                                      : fallback;
}

}  // namespace

Terminal::Terminal(int input_fd, int output_fd, Now now, std::optional<TerminalLook> look)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      now_(std::move(now)),
      queued_([output_fd] { return bytes_queued_for(output_fd); }),
      look_(look.value_or(TerminalLook{})),
      draws_(look.has_value()) {}

Terminal::~Terminal() {
  give_back();
  if (unblocked_fd_ >= 0) close(unblocked_fd_);
}

void Terminal::take_over() {
  if (taken_over_) return;
  taken_over_ = true;
  termios mode{};
  if (isatty(input_fd_) && tcgetattr(input_fd_, &mode) == 0) {
    saved_input_mode_ = mode;
    // Bytes as they are typed, without echo; the terminal's signal keys keep their meaning:
    // Ctrl+C stops the run cleanly, Ctrl+Z suspends it, Ctrl+\ quits, each with the terminal
    // given back first.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    raw_input_mode_ = mode;
    // The terminal typed on is the one drawn on: it can say how far the drawing has got.
    asks_ = draws_ && isatty(output_fd_) != 0;
  }
  if (draws_ && isatty(output_fd_)) {
    // The drawings go through a description of the terminal of our own that does not block: a
    // write into a full queue would stop the demo's clock, and ESC with it. The one we were
    // given is shared with the shell, whose mode it must keep.
    if (const char* name = ttyname(output_fd_); name != nullptr)
      unblocked_fd_ = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  arm_signal_restore(input_fd_, draws_ ? output_fd_ : -1, saved_input_mode_);
  claim();
}

bool Terminal::in_foreground() const {
  // A process of a background job that set the terminal's mode would be stopped (SIGTTOU). No
  // job control (no controlling terminal): always in the foreground.
  const int fd = isatty(input_fd_) ? input_fd_ : output_fd_;
  const pid_t foreground = tcgetpgrp(fd);
  return foreground < 0 || foreground == getpgrp();
}

void Terminal::claim() {
  if (claimed_ || !in_foreground()) return;  // continued in the background: wait for fg
  claimed_ = true;
  signal_restore.claimed.store(true);
  if (raw_input_mode_) tcsetattr(input_fd_, TCSANOW, &*raw_input_mode_);
  if (draws_) write_out(kTakeOver);
  shown_.clear();  // whatever the screen shows now is unknown
  if (picture_) draw(*picture_);
}

void Terminal::release(int when) {
  if (!claimed_) return;
  claimed_ = false;
  signal_restore.claimed.store(false);
  drop_unsent();
  if (draws_) write_out(kGiveBack);
  wait_for_answers();
  if (saved_input_mode_) tcsetattr(input_fd_, when, &*saved_input_mode_);
}

void Terminal::give_back() {
  if (!taken_over_) return;
  taken_over_ = false;
  // Keys typed for the demo and not read stay out of the shell.
  release(TCSAFLUSH);
  disarm_signal_restore();
}

void Terminal::follow_job_control() {
  if (signal_restore.stop_asked.exchange(false)) {
    // Ctrl+Z: the terminal goes back to the shell as it was, the clock holds still while the
    // process is stopped, and fg (SIGCONT) brings it all back from where it was.
    release(TCSADRAIN);
    platform::RetraceClock* clock = machine() != nullptr ? &machine()->vga().clock() : nullptr;
    if (clock != nullptr) clock->suspend();
    stop_this_process();
    if (clock != nullptr) clock->resume();
    signal_restore.continued.store(true);
  }
  if (signal_restore.continued.exchange(false)) {
    // Also after a SIGSTOP that could not be caught: the shell may have set its own mode. In the
    // background (bg, or kill %1 continuing a stopped job) the terminal stays the shell's.
    claimed_ = false;
    signal_restore.claimed.store(false);
    drop_unsent();
    claim();
  }
}

void Terminal::retrace_begins(std::uint64_t) {
  take_over();
  follow_job_control();
  follow_size();
  read_keys();
  send_queued();
  if (unsent_.empty() && picture_waits_ && picture_) draw(*picture_);
}

void Terminal::picture_changes(std::uint64_t, const platform::Scanout& scanout) {
  take_over();
  if (!draws_) return;
  picture_ = scanout;
  draw(scanout);
}

void Terminal::follow_size() {
  if (!draws_) return;
  int columns = 0, rows = 0;
  winsize size{};
  if (ioctl(output_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  } else {
    columns = environment_number("COLUMNS", kDefaultColumns);
    rows = environment_number("LINES", kDefaultRows);
  }
  // The bottom row is kept for the frontend's notes (F12's), below the picture.
  const int picture_rows = rows > 1 ? rows - 1 : rows;
  if (columns == layout_.columns && picture_rows == layout_.rows && rows == note_row_) return;
  layout_ = fit_half_blocks(columns, picture_rows);
  note_row_ = rows;
  shown_.clear();
  if (picture_) draw(*picture_);
}

void Terminal::draw(const platform::Scanout& scanout) {
  if (!claimed_) return;
  if (!unsent_.empty()) {
    // The terminal has not taken the last drawing yet: this picture is skipped, and the latest
    // one drawn once it has.
    picture_waits_ = true;
    return;
  }
  picture_waits_ = false;
  std::vector<HalfBlockCell> cells = render_half_blocks(scanout, layout_, look_);
  const std::string changes = draw_half_blocks(shown_, cells, layout_, look_.colours);
  shown_ = std::move(cells);
  if (changes.empty()) return;
  std::string out;
  out.reserve(changes.size() + kBeginUpdate.size() + kEndUpdate.size());
  out += kBeginUpdate;
  out += changes;
  out += kEndUpdate;
  if (asks_) {
    // Requests at sequence boundaries every kRequestEvery bytes, and one at the end.
    std::string with;
    with.reserve(out.size() + (out.size() / kRequestEvery + 1) * kStatusRequest.size());
    std::size_t from = 0;
    while (from < out.size()) {
      const std::size_t to = end_of_sequence(out, std::min(from + kRequestEvery, out.size()));
      with.append(out, from, to - from);
      with += kStatusRequest;
      requests_.push_back(written_ + with.size());
      from = to;
    }
    out = std::move(with);
  }
  unsent_ = std::move(out);
  sent_ = 0;
  send_queued();
}

std::uint64_t Terminal::in_flight() const {
  return asks_ ? written_ - answered_upto_ : 0;
}

void Terminal::take_answers() {
  for (std::size_t at; (at = pending_input_.find(kStatusAnswer)) != std::string::npos;) {
    pending_input_.erase(at, kStatusAnswer.size());
    if (requests_.empty()) continue;
    answered_upto_ = requests_.front();
    requests_.pop_front();
    answered_ever_ = true;
  }
  if (asks_ && !answered_ever_ && !requests_.empty() && requests_.front() <= written_) {
    const auto now = std::chrono::steady_clock::now();
    if (!first_request_sent_) {
      first_request_sent_ = now;
    } else if (now - *first_request_sent_ > kFirstAnswerPatience) {
      asks_ = false;  // a terminal that does not answer
      requests_.clear();
    }
  }
}

void Terminal::wait_for_answers() {
  // Only the requests that were sent, of a terminal known to answer.
  while (!requests_.empty() && requests_.back() > written_)
    requests_.pop_back();
  if (!answered_ever_ || saved_input_mode_ == std::nullopt) {
    requests_.clear();
    answered_upto_ = written_;
    return;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kLastAnswersPatienceMs);
  while (!requests_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{input_fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    std::array<char, 256> buffer;
    const ssize_t n = read(input_fd_, buffer.data(), buffer.size());
    if (n <= 0) break;
    pending_input_.append(buffer.data(), static_cast<std::size_t>(n));
    take_answers();
  }
  // What was not answered by now is taken as arrived (or lost with a terminal gone).
  requests_.clear();
  answered_upto_ = written_;
}

void Terminal::send_queued() {
  while (sent_ < unsent_.size()) {
    const long room = kQueueLimit - std::max<long>(queued_(), static_cast<long>(in_flight()));
    if (room <= 0) return;
    const int fd = unblocked_fd_ >= 0 ? unblocked_fd_ : output_fd_;
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLOUT) == 0) return;
    const std::size_t size =
        std::min({unsent_.size() - sent_, kWriteChunk, static_cast<std::size_t>(room)});
    const ssize_t n = write(fd, unsent_.data() + sent_, size);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      break;  // the terminal is gone (a hang-up, which also stops the run, follows)
    }
  }
  unsent_.clear();
  sent_ = 0;
}

void Terminal::drop_unsent() {
  if (unsent_.empty()) return;
  // The sequence in progress is finished, so that the terminal reads what follows as it is;
  // the update it began is ended. The screen is then part old, part new: drawn whole next time.
  const std::size_t end = end_of_sequence(unsent_, sent_);
  std::string rest = unsent_.substr(sent_, end - sent_);
  rest += kEndUpdate;
  unsent_.clear();
  sent_ = 0;
  write_out(rest);
  while (!requests_.empty() && requests_.back() > written_)  // never sent: no answer comes
    requests_.pop_back();
  shown_.clear();
  picture_waits_ = true;
}

void Terminal::read_keys() {
  if (!saved_input_mode_) return;  // the input is no terminal: nobody types there
  if (!claimed_) return;           // in the background: a read would stop the process
  const bool had_rest = !pending_input_.empty();
  std::array<char, 256> buffer;
  for (;;) {
    const ssize_t n = read(input_fd_, buffer.data(), buffer.size());
    if (n <= 0) break;
    pending_input_.append(buffer.data(), static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < buffer.size()) break;
  }
  take_answers();
  if (pending_input_.empty()) return;
  const auto now = now_();
  const bool waited_enough = had_rest && now - pending_since_ >= kSequenceWait;
  const DecodedKeys keys = decode_terminal_keys(pending_input_, !waited_enough);
  if (platform::Machine* m = machine()) {
    for (const std::uint8_t code : keys.scan_codes) {
      if (code == set1::kF12.make) tell(take_screenshot());
      if ((code & 0x7F) == set1::kF12.make) continue;  // F12 is the screenshot key
      m->keyboard().send(code);
    }
  }
  pending_input_.erase(0, keys.consumed);
  if (!pending_input_.empty() && (!had_rest || keys.consumed > 0)) pending_since_ = now;
}

void Terminal::tell(const std::string& line) {
  if (line.empty()) return;
  if (!draws_) {
    tell_on_stderr(line);
    return;
  }
  // On the bottom row, below the picture, after the drawing in progress; the next drawing
  // places the cursor and sets its colours again.
  unsent_ += "\x1b[" + std::to_string(note_row_) + ";1H\x1b[0mruo: " + line + "\x1b[K";
  send_queued();
}

void Terminal::write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(output_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd ready{output_fd_, POLLOUT, 0};
      if (poll(&ready, 1, kOutputPatienceMs) == 0) return;  // nobody reads the terminal
    } else {
      return;  // the terminal is gone (a hang-up, which also stops the run, follows)
    }
  }
}

}  // namespace ruo::frontend
