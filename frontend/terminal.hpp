// The terminal frontend: the scanout in half blocks on standard output, in the colours the
// terminal shows (terminal_look.hpp), fitted to the terminal's size less its bottom row (where
// F12's note goes) and redrawn only where it changed; on a slow link at most about 16 KB is
// queued for the terminal, pictures that come meanwhile are skipped, and the end of the run
// (ESC) cuts the drawing in progress after the sequence being sent; the keys typed on standard
// input, read raw, go to the keyboard as set-1 scan codes.
//
// The terminal is taken over when the first retrace comes (so that a data file that cannot be
// loaded is reported on an untouched terminal): the alternate screen, a hidden cursor, no
// automatic wrap, and the input without echo or line editing. All of it is given back when the
// frontend is destroyed (the run ended by ESC, a stop, a signal or an error unwinds to it) and,
// on any other signal that ends the process, by a handler before the process dies.
//
// Job control: on SIGTSTP (Ctrl+Z) the terminal is given back, the machine's retrace clock is
// suspended and the process stops; when it is continued (fg) the terminal is taken over again,
// the picture drawn whole and the clock resumed from where it stopped. A SIGCONT after a stop
// that could not be caught (SIGSTOP) takes the terminal over again and redraws too, and the
// clock goes on from where it stopped. Continued in the background (bg, or kill %1 of the
// stopped job, which continues it) the terminal is left to the shell: nothing is drawn or read
// and the mode is not touched until the job is in the foreground again, so a SIGTERM, SIGHUP
// or SIGINT then ends the run without a SIGTTOU stop.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <termios.h>

#include "frontend/frontend.hpp"
#include "frontend/half_blocks.hpp"

namespace ruo::frontend {

class Terminal final : public Frontend {
 public:
  // What time it is, for telling a lone ESC from the start of a sequence; tests set their own.
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // `look` nullopt: the terminal is only read, for the keys (a headless run whose input is a
  // terminal): nothing is drawn or written, the input mode is set and given back as above.
  Terminal(int input_fd, int output_fd, Now now = std::chrono::steady_clock::now,
           std::optional<TerminalLook> look = TerminalLook{});

  // How long the start of an escape sequence may wait for its rest before its ESC counts as the
  // ESC key. Terminals write a sequence in one go; 50 ms also covers a slow remote link and is
  // still too short to be felt on a key press.
  static constexpr std::chrono::milliseconds kSequenceWait{50};
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // How many bytes the terminal has queued and not yet sent on (TIOCOUTQ of the output; a
  // pseudo-terminal says 0, and its own buffer then bounds the queue); tests set their own.
  using QueueProbe = std::function<int()>;
  void set_queue_probe(QueueProbe probe) { queued_ = std::move(probe); }

  void retrace_begins(std::uint64_t retrace) override;
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override;

 private:
  void take_over();
  void give_back();
  // The raw mode and the alternate screen, and back; `when` is tcsetattr's.
  void claim();
  void release(int when);
  bool in_foreground() const;
  void follow_job_control();
  void follow_size();
  void draw(const platform::Scanout& scanout);
  void read_keys();
  // Writes `bytes` whole, waiting for the terminal (the mode changes, a drawing's end).
  void write_out(std::string_view bytes);
  // Hands the terminal what it has room for of the drawing in progress, without waiting.
  void send_queued();
  // The drawing in progress is cut short after the sequence being sent, and its update ended.
  void drop_unsent();
  // Bytes written since the last status request the terminal answered (0 when it does not
  // answer).
  std::uint64_t in_flight() const;
  // Takes the terminal's status answers out of the input, each for the oldest request.
  void take_answers();
  // The run gives the terminal back: the answers to requests sent are waited for a moment.
  void wait_for_answers();
  // Shows a note of the frontend's (F12's "wrote ruo-0001.png") on the terminal's bottom row.
  void tell(const std::string& line);

  int input_fd_;
  int output_fd_;
  int unblocked_fd_ = -1;  // the output's terminal opened again, without blocking (-1: none)
  Now now_;
  QueueProbe queued_;
  TerminalLook look_;
  bool draws_;
  bool taken_over_ = false;
  bool claimed_ = false;  // the raw mode and the alternate screen are set now
  std::optional<termios> saved_input_mode_;
  std::optional<termios> raw_input_mode_;
  HalfBlockLayout layout_;            // the picture's: the terminal's size less its bottom row
  int note_row_ = 0;                  // the bottom row (from 1), where notes go
  std::vector<HalfBlockCell> shown_;  // what the terminal shows now; empty: unknown
  std::optional<platform::Scanout> picture_;
  // The drawing being sent: at most about 16 KB is left queued in the terminal, the rest waits
  // here; while it does, pictures are skipped and only the latest drawn after it.
  std::string unsent_;
  std::size_t sent_ = 0;
  bool picture_waits_ = false;
  // Status requests (terminal.cpp): whether they are sent, the bytes written in all, the end
  // of each request not yet answered (in bytes written), the end of the last one answered.
  bool asks_ = false;
  bool answered_ever_ = false;
  std::optional<std::chrono::steady_clock::time_point> first_request_sent_;
  std::uint64_t written_ = 0;
  std::deque<std::uint64_t> requests_;
  std::uint64_t answered_upto_ = 0;
  std::string pending_input_;  // the start of an escape sequence whose rest has not come yet
  std::chrono::steady_clock::time_point pending_since_{};
};

}  // namespace ruo::frontend
