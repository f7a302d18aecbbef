/*
 * Tests each VgaAccess operation by what it leaves in the simulated VGA: registers, DAC entries,
 * screen memory, scanout and the retrace count. Most tests set mode 13h first and let the device
 * model answer. Where the exact sequence matters, the port bus is tapped instead: spies record the
 * CRTC writes in order, and a scripted reader takes the place of input status 1 to count the reads
 * a wait makes.
 */
#include "display/vga_access.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <utility>

#include "display_fixture.hpp"

namespace ruo::display {
namespace {

using platform::Port;
using namespace platform::vga_port;

class VgaAccessTest : public test::DisplayFixture {};

TEST_F(VgaAccessTest, SetVideoModePutsTheModeInTheLowWordOfEaxAndNothingElse) {
  host::RealModeRegisters block = extender.register_block();
  // The high half is a marker: a write of the low word alone gives 0xCAFE0013, a write of the
  // whole register would give 0x00000013.
  block.set_eax(0xCAFE5A5A);
  block.set_ebx(0x11111111);
  block.set_es(0x2222);
  vga.set_video_mode(kMode13h);
  EXPECT_EQ(block.eax(), 0xCAFE0013u);
  EXPECT_EQ(block.ebx(), 0x11111111u);
  EXPECT_EQ(block.es(), 0x2222);
  EXPECT_EQ(machine.vga().mode(), platform::DisplayMode::graphics);
  EXPECT_EQ(machine.vga().crtc_register(platform::kMaximumScanLine), 0x41);
  vga.set_video_mode(kMode03h);
  EXPECT_EQ(block.eax(), 0xCAFE0003u);
  EXPECT_EQ(machine.vga().mode(), platform::DisplayMode::text);
}

TEST_F(VgaAccessTest, LoadPaletteAlwaysStartsAtEntryZeroAndSetsAll256) {
  vga.set_video_mode(kMode13h);
  // Leave the DAC in the middle of entry 100.
  machine.out8(kDacWriteIndex, 100);
  // One component of three, so without a fresh write of the index the first palette byte would
  // land in the second component of entry 100.
  machine.out8(kDacData, 1);
  std::vector<std::uint8_t> palette(kPaletteSize);
  // The values stay within the DAC's six bits, so they can be compared with its contents
  // unchanged.
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<std::uint8_t>(i * 7 % 64);
  write(0x30000, palette);
  vga.load_palette(0x30000);
  EXPECT_TRUE(std::equal(palette.begin(), palette.end(), machine.vga().dac().begin()));
  EXPECT_EQ(machine.in8(kDacWriteIndex), 0) << "256 entries written: the index ran round to 0";
}

TEST_F(VgaAccessTest, WaitRetracesEnteredOutsideARetraceReturnsAtTheStartOfTheNext) {
  const platform::Vga& device = machine.vga();
  vga.set_video_mode(kMode13h);
  vga.wait_retraces(1);  // entered in the display period that the mode set began
  EXPECT_EQ(device.retrace(), 1u);
  EXPECT_TRUE(device.in_retrace());
  // Nothing happens between these two reads, yet they differ: reading the port is itself what
  // carries the virtual clock out of the retrace.
  EXPECT_EQ(machine.in8(kInputStatus1), 0x08);  // still in retrace 1
  EXPECT_EQ(machine.in8(kInputStatus1), 0x00);  // and now outside it
  vga.wait_retraces(1);
  EXPECT_EQ(device.retrace(), 2u);
  EXPECT_TRUE(device.in_retrace());
}

TEST_F(VgaAccessTest, WaitRetracesEnteredDuringARetraceDoesNotCountThatOne) {
  const platform::Vga& device = machine.vga();
  vga.set_video_mode(kMode13h);
  vga.wait_retraces(1);
  ASSERT_TRUE(device.in_retrace());
  vga.wait_retraces(1);
  EXPECT_EQ(device.retrace(), 2u);
  vga.wait_retraces(20);
  EXPECT_EQ(device.retrace(), 22u);
  EXPECT_EQ(recorder.begins.size(), 22u) << "every retrace was met";
}

// Input status 1 as a script: the bytes the reads of 3DAh return, in order.
TEST_F(VgaAccessTest, WaitRetracesWaitsForTheBitToClearThenToSetOncePerPass) {
  struct Case {
    std::uint32_t n;
    std::vector<std::uint8_t> status;
    std::size_t reads;  // how many of them the wait takes
  };
  // Each pass reads until bit 3 is clear, then until it is set. In the case with n = 2 the first
  // pass takes 08 00 08 and the second 08 08 00 08, which makes 7 reads and leaves the last byte
  // unread.
  const Case cases[] = {
      {1, {0x00, 0x08, 0x08}, 2},                          // outside: the next start
      {1, {0x08, 0x08, 0x08, 0x00, 0x00, 0x08, 0x08}, 6},  // inside: that retrace does not count
      {1, {0x00, 0x00, 0x00, 0x08}, 4},
      {2, {0x08, 0x00, 0x08, 0x08, 0x08, 0x00, 0x08, 0x00}, 7},
      {1, {0xF7, 0x08, 0x00}, 2},  // only bit 3 is the retrace
  };
  for (const Case& c : cases) {
    std::deque<std::uint8_t> script(c.status.begin(), c.status.end());
    std::size_t reads = 0;
    // Installed anew for each case, because the handler refers to that case's script and counter,
    // which are gone once the loop body ends.
    machine.ports().on_read(kInputStatus1, [&](Port) {
      ++reads;
      if (script.empty()) {
        machine.request_stop();  // the wait ran past its script
        return std::uint8_t{0};
      }
      const std::uint8_t v = script.front();
      script.pop_front();
      return v;
    });
    vga.wait_retraces(c.n);
    EXPECT_EQ(reads, c.reads) << "n = " << c.n << ", script of " << c.status.size();
  }
}

TEST_F(VgaAccessTest, SetMaxScanLineWritesIndexNineAndValueSixInOneOut) {
  // Both ports share one list, so that the order of writes between them is kept as well as their
  // values.
  std::vector<std::pair<Port, std::uint8_t>> writes;
  for (const Port port : {kCrtcIndex, kCrtcData}) {
    spy_on_writes(port, [&writes, port](std::uint8_t v) { writes.emplace_back(port, v); });
  }
  vga.set_video_mode(kMode13h);
  writes.clear();  // the BIOS's own
  vga.set_max_scan_line();
  EXPECT_EQ(writes,
            (std::vector<std::pair<Port, std::uint8_t>>{{kCrtcIndex, 0x09}, {kCrtcData, 0x06}}));
  // The register holds one less than the scan lines in a row, so 6 makes each row seven lines
  // high.
  EXPECT_EQ(machine.vga().crtc_register(platform::kMaximumScanLine), 0x06);
}

TEST_F(VgaAccessTest,
       AfterSetMaxScanLineRowsZeroTo56FillTheHeightRow57IsOneLineAndTheRestIsHidden) {
  vga.set_video_mode(kMode13h);
  // Palette entry r + 1 for row r, each a colour of its own; the default palette has such.
  for (std::uint32_t row = 0; row < kScreenHeight; ++row) {
    memory().fill(platform::kVgaMemory + row * kScreenWidth, kScreenWidth,
                  static_cast<std::uint8_t>(row + 1));
  }
  vga.set_max_scan_line();
  const platform::Scanout& s = machine.vga().current_scanout();
  // Samples columns 0, 79, 158, 237 and 316 of line y and compares them with the colour of palette
  // entry row + 1, widened as the scanout's components are.
  const auto line_shows = [&](int y, std::uint32_t row) {
    const std::uint8_t* c = &platform::kDefaultPalette[(row + 1) * 3];
    for (int x = 0; x < platform::Scanout::kWidth; x += 79) {
      const std::size_t i = (static_cast<std::size_t>(y) * platform::Scanout::kWidth + x) * 3;
      if (s.rgb[i] != platform::widen(c[0]) || s.rgb[i + 1] != platform::widen(c[1]) ||
          s.rgb[i + 2] != platform::widen(c[2])) {
        return false;
      }
    }
    return true;
  };
  for (int y = 0; y < 399; ++y)
    EXPECT_TRUE(line_shows(y, y / 7)) << "line " << y;
  EXPECT_TRUE(line_shows(399, 57));
  // Row 58 must not match, which also shows that line_shows can tell neighbouring rows apart.
  EXPECT_FALSE(line_shows(399, 58));
  EXPECT_EQ(memory().read8(platform::kVgaMemory + 199 * 320), 200) << "hidden rows stay in memory";
}

TEST_F(VgaAccessTest, CopyScreenCopies64000BytesOverTheScreenAndNothingBeyond) {
  vga.set_video_mode(kMode13h);
  // These bytes just past the screen hold 0x55 and the source's tail holds 0xAA, so a copy that
  // runs on would change them.
  memory().fill(platform::kVgaMemory + kScreenSize, 16, 0x55);
  std::vector<std::uint8_t> picture(kScreenSize + 16, 0xAA);
  // One row down the value moves by 320 * 13 + 1 = 4161, or 65 modulo 256, so no two of the 200
  // rows are alike and a misplaced row shows.
  for (std::size_t i = 0; i < kScreenSize; ++i)
    picture[i] = static_cast<std::uint8_t>(i * 13 + i / 320);
  write(0x30000, picture);
  vga.copy_screen(0x30000);
  const auto screen = memory().bytes(platform::kVgaMemory, kScreenSize + 16);
  EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + kScreenSize, screen.begin()));
  EXPECT_EQ(screen[kScreenSize], 0x55);
  EXPECT_EQ(screen[kScreenSize + 15], 0x55);
}

}  // namespace
}  // namespace ruo::display
