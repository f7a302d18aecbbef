/*
 * Turns running totals into a single terminal line. Counts reported by the caller lead to tick,
 * which draws only when enough time has passed; shown_ then tells clear that there is something to
 * erase.
 */
#include "unzip/progress.hpp"

#include <ctime>

namespace ruo::app {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kFirstDraw = kSecond;
constexpr std::int64_t kRedraw = kSecond / 10;

// The coarse clock is cheap to read but advances in steps of some milliseconds, fine enough for
// the intervals here.
std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return std::int64_t{t.tv_sec} * kSecond + t.tv_nsec;
}

std::string megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

}  // namespace

// Must run before the first count: with start_ns_ still zero, elapsed time would be measured from
// the clock's own origin.
void Progress::start(std::uint64_t total_bytes, std::size_t total_members) {
  total_bytes_ = total_bytes;
  total_members_ = total_members;
  if (enabled_) start_ns_ = last_draw_ns_ = now_ns();
}

std::string Progress::line(std::uint64_t done_bytes, std::uint64_t total_bytes,
                           std::size_t done_members, std::size_t total_members, double seconds) {
  // Average since the start, not the current speed: 30,000,000 bytes in 2 seconds give 15.0 MB/s.
  // Zero seconds give 0, avoiding a division by zero.
  const double rate = seconds > 0 ? static_cast<double>(done_bytes) / seconds : 0;
  return megabytes(static_cast<double>(done_bytes)) + " of " +
         megabytes(static_cast<double>(total_bytes)) + ", " + std::to_string(done_members) +
         " of " + std::to_string(total_members) + " members, " + megabytes(rate) + "/s";
}

void Progress::tick() {
  const std::int64_t now = now_ns();
  if (now - start_ns_ < kFirstDraw || now - last_draw_ns_ < kRedraw) return;
  last_draw_ns_ = now;
  const std::string text =
      line(done_bytes_, total_bytes_, done_members_, total_members_,
           static_cast<double>(now - start_ns_) / static_cast<double>(kSecond));
  // Erasing to the line's end keeps the tail of a longer earlier text from showing.
  std::fprintf(terminal_, "\r\033[K%s", text.c_str());
  std::fflush(terminal_);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  shown_ = false;
}

}  // namespace ruo::app
