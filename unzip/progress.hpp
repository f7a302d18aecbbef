// One line of progress on a terminal for long extractions: bytes and members done of the total,
// and the rate. Shown only when enabled (stderr is a terminal, not -q), from one second into the
// run, redrawn in place at most ten times a second, cleared before any other line and at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ruo::app {

class Progress {
 public:
  explicit Progress(bool enabled, std::FILE* terminal = stderr)
      : enabled_(enabled), terminal_(terminal) {}

  void start(std::uint64_t total_bytes, std::size_t total_members);
  bool enabled() const { return enabled_; }
  void add(std::uint64_t bytes) {
    done_bytes_ += bytes;
    if (enabled_) tick();
  }
  void member_done() {
    ++done_members_;
    if (enabled_) tick();
  }
  // Takes the line away (before another line is printed, and at the end).
  void clear();

  // The line for the figures, as drawn (no line end): "12.0 MB of 40.0 MB, 3 of 10 members,
  // 25.1 MB/s".
  static std::string line(std::uint64_t done_bytes, std::uint64_t total_bytes,
                          std::size_t done_members, std::size_t total_members, double seconds);

 private:
  void tick();

  bool enabled_;
  std::FILE* terminal_;
  bool shown_ = false;
  std::uint64_t total_bytes_ = 0, done_bytes_ = 0;
  std::size_t total_members_ = 0, done_members_ = 0;
  std::int64_t start_ns_ = 0, last_draw_ns_ = 0;
};

}  // namespace ruo::app
