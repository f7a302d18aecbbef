#include "record/timing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "record/scale.hpp"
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

// The 4:3 area and its bars: centred, even for video; whole-number scales only at multiples of
// 1600 x 1200.
TEST(RecordPlacement, KeepsFourThirdsBetweenBars) {
  struct Case {
    PictureSize frame;
    bool even;
    int x, y;
    PictureSize area;
    bool whole;
  };
  for (const Case& c : {
           Case{{1600, 1200}, true, 0, 0, {1600, 1200}, true},
           Case{{800, 600}, true, 0, 0, {800, 600}, false},
           Case{{1920, 1080}, true, 240, 0, {1440, 1080}, false},
           Case{{1366, 768}, true, 170, 0, {1024, 768}, false},
           Case{{1200, 1600}, true, 0, 350, {1200, 900}, false},
           Case{{3840, 2400}, true, 320, 0, {3200, 2400}, true},
           Case{{320, 400}, false, 0, 80, {320, 240}, false},
           Case{{641, 480}, false, 0, 0, {640, 480}, false},
           Case{{2, 1}, false, 0, 0, {1, 1}, false},
       }) {
    SCOPED_TRACE(std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height));
    const Placement p = Placement::of(c.frame, c.even);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.area, c.area);
    EXPECT_EQ(p.whole(), c.whole);
    EXPECT_EQ(p.has_bars(), c.area != c.frame);
  }
}

// Sharp scaling at a whole-number ratio is nearest neighbour; between, a pixel's edge is blended
// over at most two output pixels (the whole-number scale first), and flat areas stay flat.
TEST(RecordPlacement, SharpScalingBlendsOnlyAtEdges) {
  std::vector<std::uint8_t> plane(320 * 400, 0);
  for (int y = 0; y < 400; ++y)
    for (int x = 160; x < 320; ++x)
      plane[static_cast<std::size_t>(y) * 320 + x] = 200;
  for (const int width : {640, 800, 1000}) {
    SharpScale sharp({width, 10});
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * 10);
    sharp.scale(plane, out.data(), width);
    int blended = 0;
    for (int x = 0; x < width; ++x) {
      const int v = out[static_cast<std::size_t>(x)];
      if (v != 0 && v != 200) ++blended;
      EXPECT_EQ(v, out[static_cast<std::size_t>(9 * width + x)]);
    }
    // Bilinear from the scanout would blend over 2 to 3 output pixels at these widths.
    if (width % 320 == 0) {
      EXPECT_EQ(blended, 0) << width;
    } else {
      EXPECT_GE(blended, 1) << width;
      EXPECT_LE(blended, 2) << width;
    }
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[static_cast<std::size_t>(width - 1)], 200);
  }
}

}  // namespace
}  // namespace ruo::test
