// Time in a recording. Pictures change only at retraces, so a recording counts time in retraces
// from its start: one retrace is a frame of the VGA's 400-line modes, 800 x 449 dots of the
// 25.175 MHz dot clock (14.268 ms). Each container is told the exact time in its own unit.
#pragma once

#include <cstdint>

namespace ruo::record {

// One retrace as a fraction of a second, 359,200 / 25,175,000 in lowest terms.
inline constexpr std::int64_t kRetraceSecondsNumerator = 1796;
inline constexpr std::int64_t kRetraceSecondsDenominator = 125875;
static_assert(kRetraceSecondsNumerator * 25'175'000 == kRetraceSecondsDenominator * 800 * 449);

// The time of retrace count `retraces` in whole units of 1/`units_per_second` s, rounded to the
// nearest (halves up).
constexpr std::int64_t rounded_time(std::uint64_t retraces, std::int64_t units_per_second) {
  const auto exact_numerator =
      static_cast<std::int64_t>(retraces) * kRetraceSecondsNumerator * units_per_second;
  return (2 * exact_numerator + kRetraceSecondsDenominator) / (2 * kRetraceSecondsDenominator);
}

// WebM keeps milliseconds.
constexpr std::int64_t milliseconds(std::uint64_t retraces) {
  return rounded_time(retraces, 1000);
}

// A GIF picture's delay in hundredths of a second, from the retrace it starts at to the one the
// next starts at, both counted from the first picture's start (the GIF's time 0). Each delay ends
// where the exact time of its end rounds to, so the sum of the delays up to any picture is never
// more than 5 ms from the exact time: the 20-retrace pictures of 285.35 ms get 28 and 29 in turn.
constexpr int gif_delay(std::uint64_t start, std::uint64_t end) {
  return static_cast<int>(rounded_time(end, 100) - rounded_time(start, 100));
}

}  // namespace ruo::record
