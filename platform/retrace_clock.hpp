// The retrace clock: when the VGA's vertical retrace begins and ends, as reads of input status 1
// (3DAh) see it.
//
// Mode 13h (and every 400-line mode) runs the 25.175 MHz dot clock over frames of 449 lines of 800
// dots, so a frame lasts 359,200 dots = 14.268 ms (70.086 Hz). A mode set starts a frame at line
// 0; the vertical retrace takes lines 412 and 413 of every frame.
//
// The clock speaks in edges, counted from 1 after each restart: edge 2k - 1 is the start of
// retrace k and edge 2k its end, so an odd count means "in a retrace". A read reports one edge
// count, by the same rules in both kinds of clock:
//   - the first read after a restart reports where the frame is;
//   - when the bit has changed since the last report, the read reports the change at once: after
//     a report of 0, a retrace that has begun since reads as 1 even if it has ended again, so no
//     retrace passes unseen; after a report of 1, the end of that retrace reads as 0;
//   - when nothing has changed, one read returns the same value again at once (a program that
//     checks the bit before it starts to poll sees where the frame is), and a read that would
//     return it a third time waits for the next edge and reports that.
// Waiting is what tells the kinds apart. The real clock follows the steady clock and sleeps until
// the edge, so a busy-poll costs two reads an edge and no CPU; the virtual clock moves its own
// time to the edge at once, so time passes only when the status is read and every run is the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace ruo::platform {

enum class ClockKind {
  real,     // retraces follow the steady clock at 70.086 Hz; waiting reads sleep
  virtual_  // time moves only when the status port is read: deterministic, as fast as the CPU
};

class RetraceClock {
 public:
  // Time in dots of the 25.175 MHz dot clock since the last restart.
  using Dots = std::uint64_t;
  static constexpr std::uint64_t kDotsPerSecond = 25'175'000;
  static constexpr Dots kDotsPerLine = 800;
  static constexpr Dots kLinesPerFrame = 449;
  static constexpr Dots kDotsPerFrame = kDotsPerLine * kLinesPerFrame;  // 359,200
  static constexpr Dots kRetraceFirstLine = 412;
  static constexpr Dots kRetraceLines = 2;  // lines 412 and 413
  static_assert(kRetraceFirstLine + kRetraceLines <= kLinesPerFrame);

  // Asked while a real-clock read sleeps; when it says yes the read gives up waiting.
  using StopCheck = std::function<bool()>;

  // Where the real clock takes its time from and how it waits: the steady clock and a sleep of
  // the thread, unless a test puts its own in.
  struct RealTime {
    std::function<std::chrono::nanoseconds()> now;  // since any fixed moment
    std::function<void(std::chrono::nanoseconds)> sleep;
  };
  static RealTime steady_time();

  RetraceClock(ClockKind kind, StopCheck stop_requested, RealTime time = steady_time());

  ClockKind kind() const { return kind_; }

  // A mode set: a new frame starts at line 0 now, and the edge count starts again from 0.
  void restart();

  // One read of the vertical-retrace bit. Returns the edge count this read reports (its parity is
  // the bit). A real-clock read that has to wait sleeps in slices of at most one frame and gives up
  // when a stop is requested; it then reports what the previous read reported.
  std::uint64_t read();

  // Holds the real clock's time where it is, for as long as the program cannot run (stopped by
  // job control, a hidden page): after resume() the clock goes on from the moment of the
  // suspend, so the retraces that would have come meanwhile neither come at once nor count.
  // While suspended a read sees the time stand still and does not wait. The virtual clock's
  // time moves only with reads anyway: for it both are no-ops. A second suspend() before the
  // resume() changes nothing.
  void suspend();
  void resume();
  bool suspended() const { return suspended_; }

  // The process was continued (SIGCONT) after a stop it did not ask for (SIGSTOP, a debugger):
  // async-signal-safe, for a handler. At its next look at the time every real clock takes the
  // time since its previous look as not passed, so the run goes on from where it stopped (to
  // within the frame it was sleeping in), as after suspend() and resume(). After a resume() the
  // continues noted so far are taken as that resume's.
  static void process_continued() noexcept;

  // Deferred waits, for a host where every sleep costs a wake of its own (the browser's page):
  // from now on a real-clock read that would wait moves the clock's time on to the edge at once,
  // as the virtual clock does, and owes the wait. The edges reported are the same; only where the
  // sleeping happens changes: catch_up() sleeps until the steady clock reaches the time owed, and
  // the frontend calls it wherever the program can be seen or heard (a picture handed over, a read
  // of the keyboard), so each of those still happens at its own moment. A read that would owe
  // more than kMostOwed catches up first. Suspending shifts the time owed along with the frames.
  static constexpr std::chrono::nanoseconds kMostOwed = std::chrono::milliseconds(300);
  void defer_waits() { defer_ = kind_ == ClockKind::real; }
  // Sleeps until the steady clock is within `slack` of the time owed. Gives up (false) when a
  // stop is requested, while suspended, or when `give_up` says so after a sleep.
  bool catch_up(std::chrono::nanoseconds slack = {}, const StopCheck& give_up = {});

  // The edge count of the last report (0 before the first read after a restart).
  std::uint64_t reported_edges() const { return reported_; }

  // Where edge n (from 1) lies, in dots after the restart.
  static constexpr Dots edge_time(std::uint64_t n) {
    const std::uint64_t retrace = (n + 1) / 2;  // the retrace that edge n begins or ends
    const Dots begin = (retrace - 1) * kDotsPerFrame + kRetraceFirstLine * kDotsPerLine;
    return n % 2 == 1 ? begin : begin + kRetraceLines * kDotsPerLine;
  }
  // How many edges lie at or before time t.
  static constexpr std::uint64_t edges_by(Dots t) {
    const Dots first_begin = edge_time(1);
    const Dots first_end = edge_time(2);
    const std::uint64_t begins = t < first_begin ? 0 : (t - first_begin) / kDotsPerFrame + 1;
    const std::uint64_t ends = t < first_end ? 0 : (t - first_end) / kDotsPerFrame + 1;
    return begins + ends;
  }

 private:
  Dots now();
  // The real clock's time: the steady clock's, held while suspended, or the time owed.
  std::chrono::nanoseconds real_now() const;
  // Lets time reach t. False when a stop request cut the wait short.
  bool wait_until(Dots t);

  ClockKind kind_;
  StopCheck stop_requested_;
  RealTime time_;
  std::chrono::nanoseconds start_{};  // real: when the frame of the restart began, moved on by
                                      // every suspension
  std::chrono::nanoseconds suspended_at_{};
  bool suspended_ = false;
  std::chrono::nanoseconds last_look_{};  // real: the time of the last look
  std::uint64_t continues_seen_ = 0;      // process_continued() calls taken into account
  bool defer_ = false;
  std::chrono::nanoseconds owed_{};  // deferred: the steady clock's time the reads have reached
  Dots virtual_now_ = 0;             // virtual: the time of the last edge reached
  std::uint64_t reported_ = 0;
  bool read_since_restart_ = false;
  bool repeated_ = false;  // the last report repeated the one before
};

}  // namespace ruo::platform
