#include "platform/retrace_clock.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ruo::platform {
namespace {

using std::chrono::nanoseconds;
using Dots = RetraceClock::Dots;

TEST(RetraceClock, FramesLast449LinesOf800DotsWithTheRetraceOnLines412And413) {
  static_assert(RetraceClock::edge_time(1) == 412 * 800);
  static_assert(RetraceClock::edge_time(2) == 414 * 800);
  static_assert(RetraceClock::edge_time(3) == 449 * 800 + 412 * 800);
  // 25.175 MHz / 359,200 dots = 70.086 Hz.
  const double hz = double(RetraceClock::kDotsPerSecond) / RetraceClock::kDotsPerFrame;
  EXPECT_NEAR(hz, 70.086, 0.0005);
  for (std::uint64_t n = 1; n < 2000; ++n) {
    ASSERT_EQ(RetraceClock::edges_by(RetraceClock::edge_time(n)), n);
    ASSERT_EQ(RetraceClock::edges_by(RetraceClock::edge_time(n) - 1), n - 1);
  }
}

TEST(RetraceClock, VirtualReadsRepeatOnceThenMoveStraightToTheNextEdge) {
  RetraceClock clock(ClockKind::virtual_, {});
  std::vector<std::uint64_t> reports;
  for (int i = 0; i < 7; ++i) {
    reports.push_back(clock.read());
  }
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{0, 0, 1, 1, 2, 2, 3}));
  clock.restart();
  EXPECT_EQ(clock.read(), 0u);
  EXPECT_EQ(clock.read(), 0u);
  EXPECT_EQ(clock.read(), 1u);
}

// A steady clock that only moves when the real clock sleeps or the test says so.
struct FakeTime {
  nanoseconds now{1'000'000'000};
  std::vector<nanoseconds> sleeps;
  RetraceClock::RealTime time() {
    return {[this] { return now; },
            [this](nanoseconds d) {
              sleeps.push_back(d);
              now += d;
            }};
  }
  void advance_dots(Dots dots) { now += nanoseconds(dots * 40'000 / 1'007 + 1); }
};

Dots dots_since(const FakeTime& fake, nanoseconds start) {
  return static_cast<Dots>((fake.now - start).count()) * 1'007 / 40'000;
}

TEST(RetraceClock, RealReadsThatWouldRepeatSleepUntilTheNextEdge) {
  FakeTime fake;
  RetraceClock clock(
      ClockKind::real, [] { return false; }, fake.time());
  const nanoseconds start = fake.now;
  EXPECT_EQ(clock.read(), 0u);  // line 0: display
  EXPECT_EQ(clock.read(), 0u);  // still
  EXPECT_TRUE(fake.sleeps.empty());
  EXPECT_EQ(clock.read(), 1u);  // slept until retrace 1 began
  EXPECT_EQ(dots_since(fake, start), RetraceClock::edge_time(1));
  EXPECT_EQ(clock.read(), 1u);
  EXPECT_EQ(clock.read(), 2u);  // slept until it ended
  EXPECT_EQ(dots_since(fake, start), RetraceClock::edge_time(2));
  EXPECT_EQ(fake.sleeps.size(), 2u);
  for (const nanoseconds d : fake.sleeps) {
    EXPECT_LE(d.count(), 14'268'124) << "a sleep lasts at most one frame, to notice a stop";
  }
}

TEST(RetraceClock, ARealRetraceThatBeganAndEndedBetweenTwoReadsStillReadsAsOne) {
  FakeTime fake;
  RetraceClock clock(
      ClockKind::real, [] { return false; }, fake.time());
  EXPECT_EQ(clock.read(), 0u);
  fake.advance_dots(RetraceClock::edge_time(2) + 100);  // retrace 1 came and went unread
  EXPECT_EQ(clock.read(), 1u);
  EXPECT_EQ(clock.read(), 2u);
  EXPECT_EQ(clock.read(), 2u);
  EXPECT_TRUE(fake.sleeps.empty());
  EXPECT_EQ(clock.read(), 3u);  // and now it waits for retrace 2
  EXPECT_EQ(fake.sleeps.size(), 1u);
}

TEST(RetraceClock, ARealReadLateInALaterRetraceReportsTheEndOfTheOneBefore) {
  FakeTime fake;
  RetraceClock clock(
      ClockKind::real, [] { return false; }, fake.time());
  clock.read();
  clock.read();
  EXPECT_EQ(clock.read(), 1u);  // slept until retrace 1 began
  fake.sleeps.clear();
  fake.advance_dots(RetraceClock::kDotsPerFrame + 10);  // now inside retrace 2
  EXPECT_EQ(clock.read(), 2u);                          // retrace 1 has ended since
  EXPECT_EQ(clock.read(), 3u);                          // and retrace 2 has begun
  EXPECT_TRUE(fake.sleeps.empty());
}

TEST(RetraceClock, ARealReadThatWouldWaitGivesUpWhenAStopIsRequested) {
  FakeTime fake;
  bool stop = false;
  RetraceClock clock(
      ClockKind::real, [&stop] { return stop; }, fake.time());
  EXPECT_EQ(clock.read(), 0u);
  EXPECT_EQ(clock.read(), 0u);
  stop = true;
  EXPECT_EQ(clock.read(), 0u);  // it would wait: nothing changed, nothing slept
  EXPECT_TRUE(fake.sleeps.empty());
}

// Stopped by job control for a minute, the real clock used to find 4,205 retraces gone at once.
TEST(RetraceClock, ARealClockGoesOnAfterASuspensionFromWhereItWasSuspended) {
  FakeTime fake;
  RetraceClock clock(
      ClockKind::real, [] { return false; }, fake.time());
  const nanoseconds start = fake.now;
  clock.read();
  clock.read();
  EXPECT_EQ(clock.read(), 1u);  // slept until retrace 1 began
  fake.advance_dots(100);
  clock.suspend();
  fake.sleeps.clear();
  fake.now += std::chrono::minutes(1);
  EXPECT_EQ(clock.read(), 1u);  // while suspended the time stands still
  EXPECT_EQ(clock.read(), 1u);  // and a read that would wait does not
  EXPECT_TRUE(fake.sleeps.empty());
  clock.resume();
  const nanoseconds stopped = std::chrono::minutes(1);
  EXPECT_EQ(clock.read(), 2u);  // slept until retrace 1 ended, a minute late
  EXPECT_EQ(dots_since(fake, start + stopped), RetraceClock::edge_time(2));
  EXPECT_EQ(clock.read(), 2u);
  EXPECT_EQ(clock.read(), 3u);  // retrace 2, one frame on
  EXPECT_EQ(dots_since(fake, start + stopped), RetraceClock::edge_time(3));
}

// SIGSTOP for 4 s, then SIGCONT, used to move the demo 300 retraces on (the time it stood was
// counted); now the clock goes on from its last look before the stop.
TEST(RetraceClock, AfterAStopItDidNotAskForTheRealClockGoesOnFromItsLastLook) {
  FakeTime fake;
  RetraceClock clock(
      ClockKind::real, [] { return false; }, fake.time());
  const nanoseconds start = fake.now;
  clock.read();
  clock.read();
  EXPECT_EQ(clock.read(), 1u);          // retrace 1 began
  fake.now += std::chrono::seconds(4);  // stopped
  RetraceClock::process_continued();
  EXPECT_EQ(clock.read(), 1u);  // no retrace came meanwhile
  EXPECT_EQ(clock.read(), 2u);  // slept until retrace 1 ended, 4 s late
  EXPECT_EQ(dots_since(fake, start + std::chrono::seconds(4)), RetraceClock::edge_time(2));
  // Without a continue a long gap is time that passed (a slow or busy machine).
  fake.now += std::chrono::seconds(4);
  EXPECT_GT(clock.read(), 500u);
}

// Ctrl+Z: suspend(), the stop, SIGCONT, resume(): the stop is held once, not twice.
TEST(RetraceClock, AContinueThatEndsASuspensionIsTheSuspensionsOwn) {
  FakeTime fake;
  RetraceClock clock(
      ClockKind::real, [] { return false; }, fake.time());
  const nanoseconds start = fake.now;
  clock.read();
  clock.read();
  EXPECT_EQ(clock.read(), 1u);
  clock.suspend();
  fake.now += std::chrono::minutes(1);
  RetraceClock::process_continued();
  clock.resume();
  EXPECT_EQ(clock.read(), 1u);
  EXPECT_EQ(clock.read(), 2u);
  EXPECT_EQ(dots_since(fake, start + std::chrono::minutes(1)), RetraceClock::edge_time(2));
}

TEST(RetraceClock, SuspendingTheVirtualClockChangesNothing) {
  RetraceClock clock(ClockKind::virtual_, [] { return false; });
  clock.read();
  clock.suspend();
  EXPECT_FALSE(clock.suspended());
  clock.read();
  EXPECT_EQ(clock.read(), 1u);
  clock.resume();
  EXPECT_EQ(clock.read(), 1u);
}

// Reads as a program that waits for `retraces` retraces does: each ending, then each beginning.
std::vector<std::uint64_t> wait_retraces(RetraceClock& clock, int retraces) {
  std::vector<std::uint64_t> reports;
  for (int i = 0; i < retraces; ++i) {
    do
      reports.push_back(clock.read());
    while (reports.back() % 2 == 1);
    do
      reports.push_back(clock.read());
    while (reports.back() % 2 == 0);
  }
  return reports;
}

TEST(RetraceClock, DeferredWaitsReportTheSameEdgesAndCatchUpToTheLastOneExactly) {
  FakeTime sleeping;
  FakeTime owing;
  RetraceClock plain(
      ClockKind::real, [] { return false; }, sleeping.time());
  RetraceClock deferred(
      ClockKind::real, [] { return false; }, owing.time());
  deferred.defer_waits();
  const nanoseconds start = owing.now;
  // Twenty retraces are less than the most the clock may owe: no sleep until the catch-up.
  EXPECT_EQ(wait_retraces(deferred, 20), wait_retraces(plain, 20));
  EXPECT_TRUE(owing.sleeps.empty());
  EXPECT_EQ(deferred.reported_edges(), 39u);  // the beginning of retrace 20
  EXPECT_TRUE(deferred.catch_up());
  EXPECT_EQ(owing.sleeps.size(), 1u);
  EXPECT_EQ(dots_since(owing, start), RetraceClock::edge_time(39));
  EXPECT_EQ(dots_since(sleeping, start), RetraceClock::edge_time(39));
  EXPECT_TRUE(deferred.catch_up());  // caught up already: no sleep
  EXPECT_EQ(owing.sleeps.size(), 1u);
  // The title's 210 retraces: the same edges, at most 300 ms owed at any time.
  EXPECT_EQ(wait_retraces(deferred, 210), wait_retraces(plain, 210));
  for (const nanoseconds d : owing.sleeps)
    EXPECT_LE(d, RetraceClock::kMostOwed);
  EXPECT_LE(owing.sleeps.size(), 12u);
  EXPECT_TRUE(deferred.catch_up());
  EXPECT_EQ(dots_since(owing, start), RetraceClock::edge_time(459));
  EXPECT_EQ(dots_since(sleeping, start), RetraceClock::edge_time(459));
}

TEST(RetraceClock, ASuspensionShiftsTheTimeOwedWithTheFrames) {
  FakeTime fake;
  RetraceClock clock(
      ClockKind::real, [] { return false; }, fake.time());
  clock.defer_waits();
  const nanoseconds start = fake.now;
  wait_retraces(clock, 10);
  clock.suspend();
  fake.now += std::chrono::minutes(1);
  EXPECT_FALSE(clock.catch_up());  // suspended: nothing to wait for
  clock.resume();
  EXPECT_TRUE(clock.catch_up());
  EXPECT_EQ(dots_since(fake, start + std::chrono::minutes(1)), RetraceClock::edge_time(19));
}

TEST(RetraceClock, ACatchUpGivesUpOnAStopOrWhenAskedAfterASleep) {
  FakeTime fake;
  bool stop = false;
  RetraceClock clock(
      ClockKind::real, [&stop] { return stop; }, fake.time());
  clock.defer_waits();
  wait_retraces(clock, 10);
  stop = true;
  EXPECT_FALSE(clock.catch_up());
  EXPECT_TRUE(fake.sleeps.empty());
  stop = false;
  EXPECT_FALSE(clock.catch_up({}, [] { return true; }));
  EXPECT_EQ(fake.sleeps.size(), 1u);
  EXPECT_TRUE(clock.catch_up(std::chrono::hours(1)));  // within the slack
}

TEST(RetraceClock, TheVirtualClockDefersNothing) {
  FakeTime fake;
  RetraceClock clock(ClockKind::virtual_, {}, fake.time());
  clock.defer_waits();
  wait_retraces(clock, 10);
  EXPECT_TRUE(clock.catch_up());
  EXPECT_TRUE(fake.sleeps.empty());
}

}  // namespace
}  // namespace ruo::platform
