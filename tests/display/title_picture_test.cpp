/*
 * Tests the title picture first as data, comparing the file in data/, the generator's output and
 * the bytes built into the program, then on screen, by running show_title_picture on the fixture's
 * simulated PC. The data tests need no machine. The screen tests share a fixture that puts the
 * embedded picture in low memory; each sets mode 13h, makes one call and judges it by the retrace
 * count, the recorder or a port spy. Spies and scheduled keys have to be in place before that
 * call, since it does not return until retrace 210.
 */
#include "display/title_picture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "display/embedded_title_picture.hpp"
#include "display_fixture.hpp"
#include "platform/default_palette.hpp"
#include "tools/title_picture_art.hpp"

namespace ruo::display {
namespace {

// A file that cannot be opened gives an empty vector, which the caller's size check turns into a
// failure.
std::vector<std::uint8_t> committed_picture() {
  std::ifstream in(RUO_SOURCE_DIR "/data/title.rix", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TitlePictureData, TheGeneratorDrawsTheCommittedPictureAndTheProgramCarriesIt) {
  const std::vector<std::uint8_t> committed = committed_picture();
  // This has to stop the test on a short file: the std::equal below takes no end for the committed
  // bytes and would read past them.
  ASSERT_EQ(committed.size(), kTitlePictureSize);
  EXPECT_TRUE(tools::make_title_picture() == committed)
      << "data/title.rix is out of date: run make_title_picture data/title.rix";
  const auto embedded = embedded_title_picture();
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), committed.begin()));
}

TEST(TitlePictureData, MatchesItsDescription) {
  const auto picture = embedded_title_picture();
  EXPECT_EQ(std::string(picture.begin(), picture.begin() + 4), "RIX3");
  // Sizes are stored low byte first: 320 is 0x0140, so byte 4 holds 0x40 and byte 5 holds 0x01.
  EXPECT_EQ(picture[4] | picture[5] << 8, 320);
  EXPECT_EQ(picture[6] | picture[7] << 8, 200);
  EXPECT_EQ(picture[8], 0xAF);
  EXPECT_EQ(picture[9], 0x00);

  const auto palette = picture.subspan(kTitlePaletteOffset, kPaletteSize);
  EXPECT_TRUE(std::equal(palette.begin(), palette.begin() + 48, platform::kDefaultPalette.begin()))
      << "entries 0 to 15 are the VGA's standard colours";
  EXPECT_EQ(palette[31 * 3], 8);
  EXPECT_EQ(palette[31 * 3 + 1], 8);
  EXPECT_EQ(palette[31 * 3 + 2], 8);
  for (const std::uint8_t component : palette)
    ASSERT_LE(component, 63);

  const auto pixels = picture.subspan(kTitlePixelsOffset, kScreenSize);
  std::set<std::uint8_t> used;
  std::uint32_t background = 0;
  // The bounds start inside out, so the first pixel that is not background sets all four.
  int left = 320, right = -1, top = 200, bottom = -1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t index = pixels[y * 320 + x];
      used.insert(index);
      if (index == 31) {
        ++background;
        continue;
      }
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_EQ(used.size(), 13u);
  const double share = double(background) / kScreenSize;
  EXPECT_GT(share, 0.77) << "about four fifths of the screen is background";
  EXPECT_LT(share, 0.83);
  EXPECT_EQ(left, 21);
  EXPECT_EQ(right, 280);
  EXPECT_EQ(top, 10);
  EXPECT_EQ(bottom, 175);
  // Black, green, red, brown and light green from the standard colours are in the design.
  for (const std::uint8_t standard : {0, 2, 4, 6, 10})
    EXPECT_TRUE(used.contains(standard));
}

class TitlePictureTest : public test::DisplayFixture {
 protected:
  void SetUp() override {
    const auto picture = embedded_title_picture();
    write(state.title_picture, picture);
  }
  // Built from the embedded bytes, not from the machine's memory, so it holds even when a test
  // overwrites the copy there. Two scan lines a row turn 200 rows into the scanout's 400 lines.
  platform::Scanout expected_title() {
    const auto picture = embedded_title_picture();
    const auto pixels = picture.subspan(kTitlePixelsOffset, kScreenSize);
    return test::scanout_of(
        picture.subspan(kTitlePaletteOffset, kPaletteSize),
        [pixels](int x, int row) { return pixels[row * 320 + x]; }, 2);
  }
};

TEST_F(TitlePictureTest, ShowsThePictureFromRefreshOneUntilRetrace210Begins) {
  vga.set_video_mode(kMode13h);
  show_title_picture(extender, state);
  EXPECT_EQ(machine.vga().retrace(), 210u);
  EXPECT_TRUE(machine.vga().in_retrace()) << "it returns as retrace 210 begins";
  ASSERT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(recorder.pictures[0].scanout, expected_title());
}

TEST_F(TitlePictureTest, LoadsThePaletteWhileTheScreenIsStillBlack) {
  vga.set_video_mode(kMode13h);
  int dac_bytes = 0;
  bool screen_clear_at_last_palette_byte = false;
  spy_on_writes(platform::vga_port::kDacData, [&](std::uint8_t) {
    // The spy runs before the device gets the byte, so at count 768, which is 256 entries of 3
    // components, the palette is one byte short of complete and the screen must still be zero.
    if (++dac_bytes == 768) {
      const auto screen = memory().bytes(platform::kVgaMemory, kScreenSize);
      screen_clear_at_last_palette_byte =
          std::all_of(screen.begin(), screen.end(), [](std::uint8_t b) { return b == 0; });
    }
  });
  show_title_picture(extender, state);
  EXPECT_EQ(dac_bytes, 768);
  EXPECT_TRUE(screen_clear_at_last_palette_byte);
}

TEST_F(TitlePictureTest, StaysExactly210RetracesWhateverKeysArriveAndLeavesThemUnread) {
  for (std::uint64_t r = 1; r <= 210; ++r) {
    recorder.send_at(r, 0x01);  // ESC, pressed
    recorder.send_at(r, 0x81);  // and released
  }
  vga.set_video_mode(kMode13h);
  show_title_picture(extender, state);
  EXPECT_EQ(machine.vga().retrace(), 210u);
  EXPECT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1}));
  // Each ESC press cleared the queue; the last one is still held, unread, its release queued
  // behind it: nobody read port 60h.
  EXPECT_EQ(machine.keyboard().queued(), 1u) << "nobody read port 60h";
}

TEST_F(TitlePictureTest, IgnoresTheHeaderAndShows320By200FromTheFixedOffsets) {
  const std::vector<std::uint8_t> nonsense{'X', 'Y', 'Z', '!', 0x10, 0, 0x10, 0, 0x00, 0x07};
  // Only the ten header bytes are replaced. They now claim 16 x 16 pixels, while the palette and
  // pixels behind them stay intact.
  write(state.title_picture, nonsense);
  vga.set_video_mode(kMode13h);
  show_title_picture(extender, state);
  ASSERT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(recorder.pictures[0].scanout, expected_title());
}

}  // namespace
}  // namespace ruo::display
