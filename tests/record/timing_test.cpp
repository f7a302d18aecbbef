#include "record/timing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "record/settings.hpp"

namespace ruo::test {
namespace {

using namespace record;

constexpr double kRetraceSeconds = 800.0 * 449.0 / 25'175'000.0;

TEST(RecordTiming, MillisecondsAreTheExactTimeRounded) {
  for (std::uint64_t r : {0u, 1u, 210u, 230u, 4206u, 123457u}) {
    EXPECT_EQ(milliseconds(r), std::llround(r * kRetraceSeconds * 1000.0)) << r;
  }
}

// The animation's 20-retrace pictures last 28.535 hundredths of a second: the delays alternate
// 28 and 29 and their sum never strays more than 5 ms from the exact time.
TEST(RecordTiming, GifDelaysKeepTheCumulativeErrorWithin5Ms) {
  std::uint64_t sum = 0;
  bool saw28 = false, saw29 = false;
  for (std::uint64_t start = 0; start < 100'000; start += 20) {
    const int delay = gif_delay(start, start + 20);
    saw28 |= delay == 28;
    saw29 |= delay == 29;
    ASSERT_TRUE(delay == 28 || delay == 29) << start;
    sum += static_cast<std::uint64_t>(delay);
    const double exact_ms = static_cast<double>(start + 20) * kRetraceSeconds * 1000.0;
    ASSERT_LE(std::abs(sum * 10.0 - exact_ms), 5.0 + 1e-9) << start;
  }
  EXPECT_TRUE(saw28 && saw29);
}

TEST(RecordSettings, ContainerComesFromTheExtension) {
  EXPECT_EQ(container_of("a.mp4"), Container::mp4);
  EXPECT_EQ(container_of("dir.x/A.WebM"), Container::webm);
  EXPECT_EQ(container_of("b.gif"), Container::gif);
  EXPECT_EQ(container_of("c.avi"), std::nullopt);
  EXPECT_EQ(container_of("mp4"), std::nullopt);
}

TEST(RecordSettings, SizesAreParsedAndChecked) {
  EXPECT_EQ(parse_size("640x480"), (PictureSize{640, 480}));
  for (const char* bad : {"", "640", "x480", "640x", "0x480", "-1x2", "640x480x1", "axb"}) {
    EXPECT_EQ(parse_size(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(size_problem(Container::mp4, {1600, 1200}), "");
  EXPECT_NE(size_problem(Container::mp4, {641, 480}), "");
  EXPECT_EQ(size_problem(Container::gif, {641, 481}), "");
  EXPECT_NE(size_problem(Container::gif, {9000, 480}), "");
}

}  // namespace
}  // namespace ruo::test
