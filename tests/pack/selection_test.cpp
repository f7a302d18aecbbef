// Which frames of a source ruo-pack takes, and the order of the files it is given.
#include <gtest/gtest.h>

#include "pack/frames.hpp"
#include "pack/inputs.hpp"
#include "pack/selection.hpp"

namespace ruo::test {
namespace {

using pack::Selection;
using pack::Timeline;
using pack::Window;

// Gives frames of equal length: frames_at(3, 2) starts them at 0, 0.5 and 1.0 s and ends at 1.5 s.
Timeline frames_at(int count, double rate) {
  Timeline t;
  for (int i = 0; i < count; ++i)
    t.starts.push_back(i / rate);
  t.end = count / rate;
  return t;
}

std::vector<std::size_t> chosen(const Timeline& t, const Selection& s) {
  std::vector<std::size_t> frames;
  for (double time : s.times)
    frames.push_back(pack::frame_at(t, time));
  return frames;
}

struct SelectionCase {
  std::string name;
  Timeline timeline;
  // Start and length in seconds: {1.0, 2.0} runs from 1 to 3 s, so the middle of its first part is
  // 1.1 s, and 1.1 * 25 = 27.5 falls in frame 27.
  Window window;
  std::vector<std::size_t> frames;
  // True when the window holds fewer than ten frames, which are then repeated in order.
  // UnevenFrames takes frame 10 five times but has eleven frames, so it is not cycled.
  bool cycled;
};

class FrameSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(FrameSelection, TakesTheFramesShownAtTheMiddlesOfTenParts) {
  const SelectionCase& c = GetParam();
  const Selection s = pack::select_frames(c.timeline, c.window, "x");
  EXPECT_EQ(chosen(c.timeline, s), c.frames);
  EXPECT_EQ(s.cycled, c.cycled);
}

// WindowPastTheEnd is cut at the clip's end, which leaves 1 s from 3.0: the parts are 0.1 s long
// and the first middle, 3.05 s, is in frame 76.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSelection,
    ::testing::Values(
        // 4 s at 25 fps: 0.2 s, 0.6 s, ... fall on frame starts, which count as shown.
        SelectionCase{
            "Clip", frames_at(100, 25), {}, {5, 15, 25, 35, 45, 55, 65, 75, 85, 95}, false},
        SelectionCase{"Window",
                      frames_at(100, 25),
                      {1.0, 2.0},
                      {27, 32, 37, 42, 47, 52, 57, 62, 67, 72},
                      false},
        SelectionCase{"WindowPastTheEnd",
                      frames_at(100, 25),
                      {3.0, 5.0},
                      {76, 78, 81, 83, 86, 88, 91, 93, 96, 98},
                      false},
        SelectionCase{"TenPictures", frames_at(10, 1), {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        SelectionCase{
            "TwentyPictures", frames_at(20, 1), {}, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}, false},
        SelectionCase{"ThreeFrames", frames_at(3, 2), {}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}, true},
        SelectionCase{"OnePicture", frames_at(1, 1), {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        SelectionCase{"FewFramesInTheWindow",
                      frames_at(100, 25),
                      {1.0, 0.1},
                      {25, 26, 27, 25, 26, 27, 25, 26, 27, 25},
                      true},
        // Frames of their own lengths (an animated GIF): one long frame covers many moments.
        SelectionCase{"UnevenFrames",
                      Timeline{{0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}, 2.0},
                      {},
                      {1, 3, 5, 7, 9, 10, 10, 10, 10, 10},
                      false}),
    [](const auto& info) { return info.param.name; });

// 100 / 25 puts the end at 4.0 s, so a start exactly at the end is refused too.
TEST(FrameSelection, AStartPastTheEndIsAnError) {
  EXPECT_THROW(pack::select_frames(frames_at(100, 25), Window{4.0, {}}, "clip.mp4"),
               pack::PackError);
}

TEST(NameOrder, ComparesNumbersByValue) {
  // Outside the numbers bytes decide, so F comes before a, and a folder name counts. f2 and f02
  // have equal values; std::sort does not keep the order of equals, so name_order itself has to
  // put f2 first.
  std::vector<std::string> names = {"f10.png", "f2.png", "f1.png", "a/f3.png", "f02.png",
                                    "g.png",   "f.png",  "F1.png", "f1b.png"};
  std::sort(names.begin(), names.end(), pack::name_order);
  EXPECT_EQ(names, (std::vector<std::string>{"F1.png", "a/f3.png", "f.png", "f1.png", "f1b.png",
                                             "f2.png", "f02.png", "f10.png", "g.png"}));
}

}  // namespace
}  // namespace ruo::test
