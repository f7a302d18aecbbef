#include "display/animation_player.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "display/embedded_title_picture.hpp"
#include "display/title_picture.hpp"
#include "display_fixture.hpp"

namespace ruo::display {
namespace {

using platform::Scanout;

// Frame k of the test animation. Its palette gives entry i (below 253) the colour
// (i % 64, 16 (i / 64) + k, 5k): different for every entry and every frame. Rows 0-56 hold
// entries below 253; row 57 is all entry 253, row 58 entry 254 and row 59 entry 255, whose green
// 8 + k no other entry has, so each of those rows can be told wherever it shows.
std::uint8_t frame_pixel(int k, int x, int row) {
  if (row >= 57) return static_cast<std::uint8_t>(253 + (row - 57));
  return static_cast<std::uint8_t>((x + 2 * row + 7 * k) % 253);
}

std::vector<std::uint8_t> frame_palette(int k) {
  std::vector<std::uint8_t> p(kPaletteSize);
  for (int i = 0; i < 256; ++i) {
    p[i * 3] = static_cast<std::uint8_t>(i % 64);
    p[i * 3 + 1] = static_cast<std::uint8_t>(i < 253 ? 16 * (i / 64) + k : 8 + k);
    p[i * 3 + 2] = static_cast<std::uint8_t>(5 * k);
  }
  return p;
}

std::vector<std::uint8_t> frame(int k) {
  std::vector<std::uint8_t> bytes(kFrameHeaderSize, static_cast<std::uint8_t>(0xE0 + k));
  const std::vector<std::uint8_t> palette = frame_palette(k);
  bytes.insert(bytes.end(), palette.begin(), palette.end());
  for (int row = 0; row < 60; ++row) {
    for (int x = 0; x < 80; ++x)
      bytes.push_back(frame_pixel(k, x, row));
  }
  return bytes;
}

// What the monitor shows while frame k is on the screen: 4 x 7 screen pixels a source pixel.
Scanout frame_scanout(int k) {
  const std::vector<std::uint8_t> palette = frame_palette(k);
  return test::scanout_of(
      palette, [k](int x, int row) { return frame_pixel(k, x / 4, row); }, 7);
}

class AnimationPlayerTest : public test::DisplayFixture {
 protected:
  void SetUp() override {
    write(state.title_picture, embedded_title_picture());
    // Ten frames and an eleventh after them that must never be shown.
    for (int k = 0; k <= 10; ++k) {
      write(state.output.base + static_cast<std::uint32_t>(k) * kFrameSize, frame(k));
    }
    for (int k = 0; k < 10; ++k)
      expected_.push_back(frame_scanout(k));
  }

  // The display phase as the driver runs it.
  void run() {
    vga.set_video_mode(kMode13h);
    show_title_picture(extender, state);
    play_animation(extender, state);
  }

  // Which frame a recorded picture shows, or -1.
  int frame_shown(const Scanout& s) const {
    for (int k = 0; k < 10; ++k) {
      if (s == expected_[k]) return k;
    }
    return -1;
  }

  // The frames shown, picture by picture, after the title.
  std::vector<std::pair<std::uint64_t, int>> frames_shown() const {
    std::vector<std::pair<std::uint64_t, int>> shown;
    for (std::size_t i = 1; i < recorder.pictures.size(); ++i) {
      shown.emplace_back(recorder.pictures[i].refresh, frame_shown(recorder.pictures[i].scanout));
    }
    return shown;
  }

  std::vector<Scanout> expected_;
};

TEST_F(AnimationPlayerTest, ShowsFramesZeroToNineTwentyRetracesEachInACycleOf200) {
  recorder.stop_at(650);
  EXPECT_THROW(run(), platform::StopRequested);
  std::vector<std::pair<std::uint64_t, int>> expected;
  for (std::uint64_t refresh = 210, i = 0; refresh < 650; refresh += 20, ++i) {
    expected.emplace_back(refresh, static_cast<int>(i % 10));
  }
  EXPECT_EQ(recorder.pictures.front().refresh, 1u);
  EXPECT_EQ(frames_shown(), expected) << "the eleventh frame shows as -1";
}

TEST_F(AnimationPlayerTest, EachSourcePixelShowsFourPixelsWideAndSevenLinesTallDownToRow57) {
  recorder.stop_at(211);
  EXPECT_THROW(run(), platform::StopRequested);
  ASSERT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1, 210}));
  const Scanout& s = recorder.pictures[1].scanout;
  EXPECT_EQ(s, expected_[0]);
  // Rows 57, 58 and 59 are the only ones in green 8; their reds are those of entries 253 to 255.
  std::vector<int> row57_lines;
  for (int y = 0; y < 400; ++y) {
    bool row57 = false;
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t* rgb = &s.rgb[(y * 320 + x) * 3];
      if (rgb[1] != platform::widen(8)) continue;
      ASSERT_EQ(rgb[0], platform::widen(253 % 64)) << "rows 58 and 59 are not shown, line " << y;
      row57 = true;
    }
    if (row57) row57_lines.push_back(y);
  }
  EXPECT_EQ(row57_lines, std::vector<int>{399}) << "row 57 shows as the last scan line only";
  // Source pixel (x, row) covers screen columns 4x to 4x + 3 of scan lines 7 row to 7 row + 6.
  const auto red_at = [&s](int x, int y) { return s.rgb[(y * 320 + x) * 3]; };
  for (const auto& [x, row] : {std::pair{0, 0}, {37, 20}, {79, 56}}) {
    const std::uint8_t red = platform::widen(frame_pixel(0, x, row) % 64);
    for (int dy = 0; dy < 7; ++dy) {
      for (int dx = 0; dx < 4; ++dx)
        EXPECT_EQ(red_at(4 * x + dx, 7 * row + dy), red);
    }
  }
}

TEST_F(AnimationPlayerTest, EachFramesPaletteIsLoadedBeforeItsPixelsAreDrawn) {
  recorder.stop_at(450);
  // The first 60 screen rows as each palette load begins and ends.
  std::vector<std::vector<std::uint8_t>> at_palette_start, at_palette_end;
  int dac_bytes = 0;
  spy_on_writes(platform::vga_port::kDacData, [&](std::uint8_t) {
    const int n = dac_bytes++ % 768;
    if (n != 0 && n != 767) return;
    const auto rows = memory().bytes(platform::kVgaMemory, 60 * 320);
    (n == 0 ? at_palette_start : at_palette_end).emplace_back(rows.begin(), rows.end());
  });
  EXPECT_THROW(run(), platform::StopRequested);
  // The BIOS's load in the mode set, the title's, then one for each frame shown (210 to 430: 12).
  ASSERT_EQ(at_palette_start.size(), 2u + 12);
  ASSERT_EQ(at_palette_end.size(), at_palette_start.size());
  at_palette_start.erase(at_palette_start.begin());
  at_palette_end.erase(at_palette_end.begin());
  const auto title = embedded_title_picture().subspan(kTitlePixelsOffset, 60 * 320);
  for (std::size_t load = 0; load < at_palette_start.size(); ++load) {
    std::vector<std::uint8_t> before(60 * 320, 0);  // the mode set's cleared screen
    if (load == 1) before.assign(title.begin(), title.end());
    if (load >= 2) {
      const int previous = static_cast<int>((load - 2) % 10);
      for (int i = 0; i < 60 * 320; ++i)
        before[i] = frame_pixel(previous, i % 320 / 4, i / 320);
    }
    EXPECT_EQ(at_palette_start[load], before) << "palette load " << load;
    EXPECT_EQ(at_palette_end[load], before) << "palette load " << load;
  }
}

struct EscCase {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> keys;  // (retrace, scan code)
  std::uint64_t ends_at;                                     // the retrace the player returns in
  int last_frame;
};

class EscEndsTheAnimation : public AnimationPlayerTest,
                            public ::testing::WithParamInterface<EscCase> {};

TEST_P(EscEndsTheAnimation, AfterTheTwentyRetracesOfTheFrameWhoseTestSeesIt) {
  const EscCase& c = GetParam();
  for (const auto& [retrace, code] : c.keys)
    recorder.send_at(retrace, code);
  recorder.stop_at(2'000);
  run();
  EXPECT_EQ(machine.vga().retrace(), c.ends_at);
  const auto shown = frames_shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), (std::pair<std::uint64_t, int>{c.ends_at - 20, c.last_frame}));
}

std::vector<EscCase> esc_cases() {
  std::vector<EscCase> cases;
  for (int k = 0; k <= 8; ++k) {
    const std::uint64_t test = 230 + 20 * static_cast<std::uint64_t>(k);  // after frame k
    cases.push_back({{{test, 0x01}}, test, k});                           // held at the test
    cases.push_back({{{test - 15, 0x01}}, test, k});                      // pressed during frame k
    cases.push_back({{{test - 15, 0x01}, {test - 14, 0x81}}, test, k});   // a quick tap
  }
  // During frame 9 (refreshes 390 to 409), and as its wait ends: no test after frame 9, so the
  // test after frame 0 of the next cycle, at 430, sees it.
  for (const std::uint64_t r : {391, 400, 409, 410})
    cases.push_back({{{r, 0x01}}, 430, 0});
  // Other bytes at a test go on; the ESC after them is seen at its own test.
  for (const std::uint8_t other : {0x81, 0x00, 0x1E, 0x9E, 0x02, 0xE0}) {
    cases.push_back({{{230, other}, {250, 0x01}}, 250, 1});
  }
  return cases;
}

// Each case by its keys: At230Code01 is scan code 01 sent at retrace 230.
INSTANTIATE_TEST_SUITE_P(Cases, EscEndsTheAnimation, ::testing::ValuesIn(esc_cases()),
                         [](const auto& info) {
                           std::string name;
                           for (const auto& [retrace, code] : info.param.keys) {
                             char part[32];
                             std::snprintf(part, sizeof part, "At%lluCode%02X",
                                           static_cast<unsigned long long>(retrace), code);
                             name += part;
                           }
                           return name;
                         });

TEST_F(AnimationPlayerTest, TheKeyboardIsTestedNineTimesACycleAndNeverAfterFrameNine) {
  std::vector<std::uint64_t> tested_at;
  spy_on_reads(platform::kKeyboardData,
               [&](std::uint8_t) { tested_at.push_back(machine.vga().retrace()); });
  recorder.stop_at(650);
  EXPECT_THROW(run(), platform::StopRequested);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t cycle = 0; cycle < 3; ++cycle) {
    for (std::uint64_t k = 0; k <= 8; ++k) {
      const std::uint64_t r = 230 + 200 * cycle + 20 * k;
      if (r < 650) expected.push_back(r);
    }
  }
  EXPECT_EQ(tested_at, expected);
}

TEST_F(AnimationPlayerTest, AKeyboardFloodKeepsItsOrderAndEscEndsTheRunAtTheNextTest) {
  // 300 key events during the title, none of them ESC's press code.
  for (int i = 0; i < 300; ++i) {
    recorder.send_at(1 + static_cast<std::uint64_t>(i) % 200,
                     static_cast<std::uint8_t>(0x10 + i % 0x20));
  }
  recorder.send_at(300, 0x01);
  std::vector<std::uint8_t> read;
  spy_on_reads(platform::kKeyboardData, [&](std::uint8_t v) { read.push_back(v); });
  recorder.stop_at(2'000);
  run();
  // The tests after frames 0 to 3 (230 to 290) saw the flood's first codes in order. ESC, sent
  // at 300, emptied the queue and took the unread code's place, so the next test, after frame 4
  // at 310, saw it.
  std::vector<std::uint8_t> expected;
  const auto sent = [](int i) { return static_cast<std::uint8_t>(0x10 + i % 0x20); };
  // Codes sent at retraces 1 to 200 in the order of i: retrace r got i = r - 1 and i = r + 199.
  std::vector<std::uint8_t> order;
  for (int r = 1; r <= 200; ++r) {
    order.push_back(sent(r - 1));
    if (r + 199 < 300) order.push_back(sent(r + 199));
  }
  expected.assign(order.begin(), order.begin() + 4);
  expected.push_back(0x01);
  EXPECT_EQ(read, expected);
  EXPECT_EQ(machine.vga().retrace(), 310u);
}

TEST_F(AnimationPlayerTest, NeverLooksAtTheWritePointer) {
  state.output.write_pointer = state.output.base + 100;  // a short member
  recorder.stop_at(260);
  EXPECT_THROW(run(), platform::StopRequested);
  const auto shown = frames_shown();
  EXPECT_EQ(shown, (std::vector<std::pair<std::uint64_t, int>>{{210, 0}, {230, 1}, {250, 2}}));
}

}  // namespace
}  // namespace ruo::display
