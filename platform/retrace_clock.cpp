#include "platform/retrace_clock.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

namespace ruo::platform {

namespace {

using Dots = RetraceClock::Dots;

// 25.175 MHz = 1,007 dots in 40,000 ns.
constexpr std::uint64_t kDotsPerUnit = 1'007;
constexpr std::uint64_t kNanosecondsPerUnit = 40'000;
static_assert(RetraceClock::kDotsPerSecond * kNanosecondsPerUnit == kDotsPerUnit * 1'000'000'000);

// Split into whole units and the rest, so that neither product overflows in any run's lifetime.
Dots dots_from(std::chrono::nanoseconds elapsed) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  return ns / kNanosecondsPerUnit * kDotsPerUnit +
         ns % kNanosecondsPerUnit * kDotsPerUnit / kNanosecondsPerUnit;
}

// Rounded up, so that the time reached is never before the dot asked for.
std::chrono::nanoseconds nanoseconds_from(Dots dots) {
  const std::uint64_t ns =
      dots / kDotsPerUnit * kNanosecondsPerUnit +
      (dots % kDotsPerUnit * kNanosecondsPerUnit + kDotsPerUnit - 1) / kDotsPerUnit;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// How many times the process was continued: counted by a signal handler.
std::atomic<std::uint64_t> continues{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

#ifdef __EMSCRIPTEN__
// Written without arrows and strict equality: the preprocessor spaces those out.
EM_ASYNC_JS(void, sleep_or_wake_up, (double milliseconds), {
  await new Promise(function(resolve) {
    var timer = 0;
    function done() {
      clearTimeout(timer);
      if (Module.ruoWakeUp == done) Module.ruoWakeUp = null;
      resolve();
    }
    timer = setTimeout(done, milliseconds);
    Module.ruoWakeUp = done;
  });
});
#endif

}  // namespace

void RetraceClock::process_continued() noexcept {
  continues.fetch_add(1, std::memory_order_relaxed);
}

RetraceClock::RealTime RetraceClock::steady_time() {
#ifdef __EMSCRIPTEN__
  // In the browser a thread's sleep spins; the program hands the page back to the browser until
  // the deadline, in whole milliseconds, rounded up so that it is never early. The page may wake
  // it sooner (Module.ruoWakeUp: a run to end, the page hidden or shown); the clock's waits look
  // again at the time after every sleep anyway.
  return {[] { return std::chrono::steady_clock::now().time_since_epoch(); },
          [](std::chrono::nanoseconds d) {
            sleep_or_wake_up(
                static_cast<double>(std::chrono::ceil<std::chrono::milliseconds>(d).count()));
          }};
#else
  return {[] { return std::chrono::steady_clock::now().time_since_epoch(); },
          [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
#endif
}

RetraceClock::RetraceClock(ClockKind kind, StopCheck stop_requested, RealTime time)
    : kind_(kind), stop_requested_(std::move(stop_requested)), time_(std::move(time)) {
  restart();
}

void RetraceClock::restart() {
  if (kind_ == ClockKind::real) {
    start_ = real_now();
    last_look_ = suspended_ ? suspended_at_ : time_.now();
    continues_seen_ = continues.load(std::memory_order_relaxed);
  }
  virtual_now_ = 0;
  reported_ = 0;
  read_since_restart_ = false;
  repeated_ = false;
}

void RetraceClock::suspend() {
  if (kind_ != ClockKind::real || suspended_) return;
  suspended_at_ = time_.now();
  suspended_ = true;
}

void RetraceClock::resume() {
  if (!suspended_) return;
  last_look_ = time_.now();
  const std::chrono::nanoseconds away = last_look_ - suspended_at_;
  start_ += away;
  if (defer_) owed_ += away;
  suspended_ = false;
  continues_seen_ = continues.load(std::memory_order_relaxed);
}

std::chrono::nanoseconds RetraceClock::real_now() const {
  const std::chrono::nanoseconds t = suspended_ ? suspended_at_ : time_.now();
  return defer_ ? std::max(t, owed_) : t;
}

RetraceClock::Dots RetraceClock::now() {
  if (kind_ == ClockKind::virtual_) return virtual_now_;
  if (!suspended_) {
    const std::chrono::nanoseconds t = time_.now();
    const std::uint64_t seen = continues.load(std::memory_order_relaxed);
    if (seen != continues_seen_) {
      // The process stood still since the last look: that time did not pass for the program.
      continues_seen_ = seen;
      start_ += t - last_look_;
      if (defer_) owed_ += t - last_look_;
    }
    last_look_ = t;
  }
  return dots_from(real_now() - start_);
}

bool RetraceClock::catch_up(std::chrono::nanoseconds slack, const StopCheck& give_up) {
  if (!defer_) return true;
  for (;;) {
    if (suspended_ || (stop_requested_ && stop_requested_())) return false;
    const std::chrono::nanoseconds left = owed_ - time_.now();
    if (left <= slack) return true;
    time_.sleep(std::min(left, kMostOwed));
    if (give_up && give_up()) return false;
  }
}

bool RetraceClock::wait_until(Dots t) {
  if (kind_ == ClockKind::virtual_) {
    virtual_now_ = std::max(virtual_now_, t);
    return true;
  }
  if (defer_) {
    if (suspended_ || (stop_requested_ && stop_requested_())) return now() >= t;
    const std::chrono::nanoseconds reach = start_ + nanoseconds_from(t);
    if (reach - time_.now() > kMostOwed) {
      owed_ = std::max(owed_, reach - kMostOwed);
      if (!catch_up()) return false;
    }
    owed_ = std::max(owed_, reach);
    return true;
  }
  for (;;) {
    const Dots n = now();
    if (n >= t) return true;
    if (suspended_ || (stop_requested_ && stop_requested_())) return false;
    time_.sleep(nanoseconds_from(std::min(t - n, kDotsPerFrame)));
  }
}

std::uint64_t RetraceClock::read() {
  const std::uint64_t actual = edges_by(now());
  if (!read_since_restart_) {
    read_since_restart_ = true;
    reported_ = actual;
    repeated_ = false;
  } else if (actual > reported_) {
    // The bit has changed since the last report: report the latest edge that gives the other
    // value, so a retrace that began and ended in between still reads as 1 once.
    reported_ = (actual - reported_) % 2 == 1 ? actual : actual - 1;
    repeated_ = false;
  } else if (!repeated_) {
    repeated_ = true;
  } else if (wait_until(edge_time(reported_ + 1))) {
    ++reported_;
    repeated_ = false;
  }
  return reported_;
}

}  // namespace ruo::platform
