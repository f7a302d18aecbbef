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

// A hidden page: the time stands still from suspend() to resume(), a read that waits meanwhile
// sleeps on a frame at a time (it does not return at once, which would spin), and the retraces go
// on from where they stopped instead of catching up with the time that passed.
TEST(RetraceClock, ASuspendedRealClockSleepsOnAndGoesOnFromWhereItStopped) {
  FakeTime fake;
  RetraceClock* suspended_clock = nullptr;
  const RetraceClock::RealTime fake_time = fake.time();
  RetraceClock clock(ClockKind::real, [] { return false; },
                     {fake_time.now, [&](nanoseconds d) {
                        fake_time.sleep(d);
                        if (suspended_clock != nullptr && fake.sleeps.size() == 3)
                          suspended_clock->resume();
                      }});
  const nanoseconds start = fake.now;
  EXPECT_EQ(clock.read(), 0u);
  EXPECT_EQ(clock.read(), 0u);
  fake.advance_dots(RetraceClock::edge_time(1) - 800);  // a line before retrace 1
  clock.suspend();
  suspended_clock = &clock;
  EXPECT_TRUE(clock.suspended());
  EXPECT_EQ(clock.read(), 1u);  // slept through the suspension, then until retrace 1 began
  EXPECT_FALSE(clock.suspended());
  ASSERT_EQ(fake.sleeps.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(fake.sleeps[i].count(), 14'268'124) << "a frame at a time while suspended";
  const Dots suspended_for = 3 * RetraceClock::kDotsPerFrame;
  EXPECT_NEAR(static_cast<double>(dots_since(fake, start)),
              static_cast<double>(RetraceClock::edge_time(1) + suspended_for), 2.0);
  clock.suspend();
  clock.suspend();  // a second suspend changes nothing
  fake.advance_dots(1000 * RetraceClock::kDotsPerFrame);
  clock.resume();
  EXPECT_EQ(clock.read(), 1u);  // the hidden time brought no retraces
  EXPECT_EQ(clock.read(), 2u);
}

}  // namespace
}  // namespace ruo::platform
