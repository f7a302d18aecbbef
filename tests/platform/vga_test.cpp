/*
 * Drives a whole Machine as a guest program would, through ports, the video interrupt and screen
 * memory, and checks what the Vga makes of it. Palette, CRTC registers and screen bytes combine
 * into a Scanout, which a RetraceRecorder receives at the end of a retrace if it is the first
 * since a mode set or differs from the last. Time moves only through reads of the status port, so
 * the tests count reads to place a write before, inside or after a retrace. Two larger tests
 * compare the pictures with a plain renderer, reference_scanout.
 */
#include "platform/vga.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "platform/machine.hpp"
#include "platform/video_bios.hpp"
#include "support/retrace_recorder.hpp"

namespace ruo::platform {
namespace {

using test::RetraceRecorder;
using namespace vga_port;

// Each test gets its own machine. The reference vga points into machine, which must therefore stay
// declared before it.
struct VgaFixture : ::testing::Test {
  Machine machine{MachineConfig{.extended_size = 1 << 20}};
  Vga& vga = machine.vga();

  // Returns the registers as the interrupt left them. The marks in the upper half of EAX and in
  // EBX let a test see that the call changed neither.
  Registers set_mode(std::uint8_t al) {
    Registers r;
    r.eax = 0x12340000u | al;  // AH = 0
    r.ebx = 0x55555555;
    machine.interrupt(kVideoVector, r);
    return r;
  }
  // Not a passive query: a read can move time to the next edge, and so begin or end a retrace.
  // Gives 8 inside a retrace and 0 outside.
  std::uint8_t status() { return machine.in8(kInputStatus1) & kVerticalRetraceBit; }
  void statuses(int n) {
    for (int i = 0; i < n; ++i)
      status();
  }
  // The widened RGB of scan line y, column x.
  std::array<std::uint8_t, 3> pixel(int x, int y) {
    const Scanout& s = vga.current_scanout();
    const std::size_t i = (static_cast<std::size_t>(y) * Scanout::kWidth + x) * 3;
    return {s.rgb[i], s.rgb[i + 1], s.rgb[i + 2]};
  }
};

TEST_F(VgaFixture, DacTakesRedGreenBlueAndMovesToTheNextEntryAfterTheThirdByte) {
  machine.out8(kDacWriteIndex, 254);
  for (const std::uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8, 9})
    machine.out8(kDacData, b);
  const Palette& dac = vga.dac();
  EXPECT_EQ(dac[254 * 3], 1);
  EXPECT_EQ(dac[254 * 3 + 2], 3);
  EXPECT_EQ(dac[255 * 3], 4);
  EXPECT_EQ(dac[0], 7) << "the index runs on from 255 to 0";
  EXPECT_EQ(dac[2], 9);
  // Nine bytes filled entries 254, 255 and 0, so the index now stands at 1.
  EXPECT_EQ(machine.in8(kDacWriteIndex), 1);
}

TEST_F(VgaFixture, DacKeepsSixBitsAndAnIndexWriteStartsTheEntryOverAtRed) {
  machine.out8(kDacWriteIndex, 10);
  machine.out8(kDacData, 0xFF);  // red of entry 10: the top two bits are dropped
  // Only red of entry 10 has been written. This index write must also reset the component count,
  // or the next byte would land in a green.
  machine.out8(kDacWriteIndex, 20);
  // 0x41 loses its top two bits and is stored as 0x01.
  for (const std::uint8_t b : {0x41, 0x02, 0x03})
    machine.out8(kDacData, b);
  EXPECT_EQ(vga.dac()[30], 0x3F);
  EXPECT_EQ(vga.dac()[31], 0);
  EXPECT_EQ(vga.dac()[60], 0x01);
  EXPECT_EQ(vga.dac()[61], 0x02);
  EXPECT_EQ(vga.dac()[62], 0x03);
}

TEST_F(VgaFixture, ASixteenBitOutTo3D4hWritesTheCrtcIndexAndItsRegister) {
  // The low byte, 09h, goes to the index port and the high byte, 06h, to the data port after it.
  // The other tests set CRTC registers this way too.
  machine.out16(kCrtcIndex, 0x0609);
  EXPECT_EQ(machine.in8(kCrtcIndex), 0x09);
  EXPECT_EQ(machine.in8(kCrtcData), 0x06);
  EXPECT_EQ(vga.crtc_register(kMaximumScanLine), 0x06);
  machine.out8(kCrtcIndex, 0x40);  // no such register
  machine.out8(kCrtcData, 0x12);
  EXPECT_EQ(machine.in8(kCrtcData), 0xFF);
}

TEST_F(VgaFixture, Mode13hClearsTheScreenLoadsTheDefaultPaletteAndShowsRowsTwoLinesTall) {
  // Filled with a value other than zero so that the clearing shows at both ends of the screen
  // memory.
  machine.memory().fill(kVgaMemory, kVgaMemorySize, 0x77);
  const Registers r = set_mode(0x13);
  EXPECT_EQ(r.eax, 0x12340013u) << "no register changes";
  EXPECT_EQ(r.ebx, 0x55555555u);
  EXPECT_EQ(vga.mode(), DisplayMode::graphics);
  EXPECT_EQ(machine.memory().read8(kVgaMemory), 0);
  EXPECT_EQ(machine.memory().read8(kVgaMemory + kVgaMemorySize - 1), 0);
  EXPECT_EQ(vga.dac(), kDefaultPalette);
  // The low five bits hold the lines per row less one: 0x41 gives 1, so two lines.
  EXPECT_EQ(vga.crtc_register(kMaximumScanLine), 0x41);
  // The BIOS data area keeps the current mode number at 0x449.
  EXPECT_EQ(machine.memory().read8(0x449), 0x13);
}

TEST_F(VgaFixture, ModeNumberWithBitSevenKeepsTheScreenMemory) {
  machine.memory().fill(kVgaMemory, kVgaMemorySize, 0x77);
  // 0x93 is mode 13h with bit 7 set.
  set_mode(0x93);
  EXPECT_EQ(vga.mode(), DisplayMode::graphics);
  EXPECT_EQ(machine.memory().read8(kVgaMemory + 1234), 0x77);
}

TEST_F(VgaFixture, Mode03hRestoresTheTextScreenWithItsRowHeightAndPalette) {
  set_mode(0x13);
  // Row height and palette are moved away from their defaults first, so the values checked below
  // can only come from the mode set.
  machine.out16(kCrtcIndex, 0x0609);
  machine.out8(kDacWriteIndex, 0);
  for (int i = 0; i < 768; ++i)
    machine.out8(kDacData, 33);
  set_mode(0x03);
  EXPECT_EQ(vga.mode(), DisplayMode::text);
  // The low five bits are 15, so sixteen lines to a row of text.
  EXPECT_EQ(vga.crtc_register(kMaximumScanLine), 0x4F);
  // A blank cell: character 20h in the low byte, attribute 07h in the high byte. The next check
  // takes the last of the 80 x 25 cells.
  EXPECT_EQ(machine.memory().read16(0xB8000), 0x0720);
  EXPECT_EQ(machine.memory().read16(0xB8000 + 2 * 80 * 25 - 2), 0x0720);
  const Palette& dac = vga.dac();
  EXPECT_EQ((std::array{dac[7 * 3], dac[7 * 3 + 1], dac[7 * 3 + 2]}),
            (std::array<std::uint8_t, 3>{42, 42, 42}));  // light grey
  // In text mode colours 8 and 6 reach the DAC through entries 0x38 and 0x14, not through entries
  // 8 and 6.
  EXPECT_EQ((std::array{dac[0x38 * 3], dac[0x38 * 3 + 1], dac[0x38 * 3 + 2]}),
            (std::array<std::uint8_t, 3>{21, 21, 21}));  // dark grey
  EXPECT_EQ((std::array{dac[0x14 * 3], dac[0x14 * 3 + 1], dac[0x14 * 3 + 2]}),
            (std::array<std::uint8_t, 3>{42, 21, 0}));  // brown
  EXPECT_EQ(vga.current_scanout(), Scanout{}) << "the text screen shows black";
  EXPECT_EQ(machine.memory().read8(0x449), 0x03);
}

TEST_F(VgaFixture, OtherFunctionsAndModesChangeNothing) {
  set_mode(0x13);
  Registers r;
  r.eax = 0x0012;  // a mode we do not have
  machine.interrupt(kVideoVector, r);
  r.eax = 0x0F00;  // another function
  machine.interrupt(kVideoVector, r);
  EXPECT_EQ(vga.mode(), DisplayMode::graphics);
  EXPECT_EQ(vga.crtc_register(kMaximumScanLine), 0x41);
}

TEST(DefaultPalette, HasTheStandardSixteenGreysHueRingsAndBlack) {
  const auto entry = [](int i) {
    return std::array{kDefaultPalette[i * 3], kDefaultPalette[i * 3 + 1],
                      kDefaultPalette[i * 3 + 2]};
  };
  using Rgb = std::array<std::uint8_t, 3>;
  // The hues fill 32 to 247 as nine rings of 24: three saturations at each of three brightnesses.
  // The brightnesses start 72 entries apart, at 32, 104 and 176, with peaks of 63, 28 and 16.
  // Steps of four from 32 to 52 pass blue, magenta, red, yellow, green and cyan.
  const std::vector<std::pair<int, Rgb>> cases = {
      {0, {0, 0, 0}},     {1, {0, 0, 42}},     {6, {42, 21, 0}},   {7, {42, 42, 42}},
      {8, {21, 21, 21}},  {14, {63, 63, 21}},  {15, {63, 63, 63}}, {16, {0, 0, 0}},
      {23, {24, 24, 24}}, {31, {63, 63, 63}},  {32, {0, 0, 63}},   {36, {63, 0, 63}},
      {40, {63, 0, 0}},   {44, {63, 63, 0}},   {48, {0, 63, 0}},   {52, {0, 63, 63}},
      {55, {0, 16, 63}},  {57, {39, 31, 63}},  {80, {45, 45, 63}}, {104, {0, 0, 28}},
      {176, {0, 0, 16}},  {247, {11, 12, 16}}, {248, {0, 0, 0}},   {255, {0, 0, 0}},
  };
  for (const auto& [i, rgb] : cases)
    EXPECT_EQ(entry(i), rgb) << "entry " << i;
}

TEST_F(VgaFixture, ScanLineYShowsRowYOverTheRowHeightWithWidenedComponents) {
  set_mode(0x13);
  machine.out8(kDacWriteIndex, 0);
  for (int i = 0; i < 256; ++i) {
    // Red rises while green falls, so a pixel's colour tells its index, up to the repeat after 64
    // entries.
    for (const std::uint8_t c :
         {std::uint8_t(i % 64), std::uint8_t(63 - i % 64), std::uint8_t(21)}) {
      machine.out8(kDacData, c);
    }
  }
  // Each byte of screen memory names its own row (mod 256) in its palette index.
  for (std::uint32_t a = 0; a < kVgaMemorySize; ++a) {
    machine.memory().write8(kVgaMemory + a, static_cast<std::uint8_t>(a / 320));
  }
  struct Case {
    std::uint8_t register9;
    int line, row;
  };
  const Case cases[] = {
      {0x41, 0, 0}, {0x41, 1, 0},    {0x41, 2, 1},    {0x41, 399, 199}, {0x06, 6, 0},
      {0x06, 7, 1}, {0x06, 398, 56}, {0x06, 399, 57}, {0x5F, 31, 0},    {0x5F, 32, 1},
  };
  for (const Case& c : cases) {
    machine.out16(kCrtcIndex, static_cast<std::uint16_t>(c.register9 << 8 | kMaximumScanLine));
    const int index = c.row % 256;
    const std::array<std::uint8_t, 3> expected{widen(index % 64), widen(63 - index % 64), 85};
    EXPECT_EQ(pixel(0, c.line), expected)
        << "register 9 " << int(c.register9) << " line " << c.line;
    // The last column must come from the same row as the first, which pins the row length at 320
    // bytes.
    EXPECT_EQ(pixel(319, c.line), expected);
  }
  // One scan line a row runs past 64 KB: the CRTC's address wraps to the start.
  machine.out16(kCrtcIndex, 0x0009);
  // Row 300 starts at 96,000, which wraps to 30,464. That byte lies in row 95, so the pixel shows
  // palette entry 95.
  const std::uint32_t wrapped = (300 * 320) % kVgaMemorySize;
  const int index = machine.memory().read8(kVgaMemory + wrapped);
  EXPECT_EQ(pixel(0, 300),
            (std::array<std::uint8_t, 3>{widen(index % 64), widen(63 - index % 64), 85}));
  static_assert(widen(0) == 0 && widen(21) == 85 && widen(42) == 170 && widen(63) == 255);
}

// The picture from first principles: each scan line's row of the screen through the widened DAC.
Scanout reference_scanout(Machine& machine) {
  Scanout s;
  const Vga& vga = machine.vga();
  // Outside graphics mode the picture is the default Scanout, all black.
  if (vga.mode() != DisplayMode::graphics) return s;
  const std::uint32_t lines = (vga.crtc_register(kMaximumScanLine) & kRowHeightField) + 1u;
  for (std::uint32_t y = 0; y < Scanout::kHeight; ++y) {
    for (std::uint32_t x = 0; x < Scanout::kWidth; ++x) {
      const std::uint32_t offset = (y / lines * 320 + x) % kVgaMemorySize;
      const std::uint8_t index = machine.memory().read8(kVgaMemory + offset);
      for (std::uint32_t c = 0; c < 3; ++c)
        s.rgb[(y * Scanout::kWidth + x) * 3 + c] = widen(vga.dac()[index * 3u + c]);
    }
  }
  return s;
}

TEST_F(VgaFixture, EveryKindOfWriteToWhatThePictureIsMadeOfIsSeenAtTheNextRetrace) {
  Memory& memory = machine.memory();
  struct Case {
    std::string what;
    std::function<void()> write;
    // Whether the write alters the picture, and so whether the next retrace to end must hand one
    // over.
    bool changes;
  };
  // Multi-byte values are placed so that only certain bytes matter. 0x07070000 written two bytes
  // below the screen puts its upper two bytes on the first two pixels. 0x07000000 at 63,996
  // changes only offset 63,999, the last pixel of row 199.
  const Case cases[] = {
      {"write8", [&] { memory.write8(kVgaMemory + 100, 7); }, true},
      {"write16", [&] { memory.write16(kVgaMemory + 640, 0x0707); }, true},
      {"write32 reaching in from below", [&] { memory.write32(kVgaMemory - 2, 0x07070000); }, true},
      {"write32 at the last bytes", [&] { memory.write32(kVgaMemory + 63'996, 0x07000000); }, true},
      {"fill", [&] { memory.fill(kVgaMemory + 1000, 10, 3); }, true},
      {"copy into the screen", [&] { memory.copy(kVgaMemory + 5, 0x1000, 4); }, true},
      {"a writable view", [&] { memory.bytes(kVgaMemory + 2000, 1)[0] = 9; }, true},
      {"DAC data", [&] { machine.out8(kDacData, 40); }, true},
      {"CRTC register 9", [&] { machine.out16(kCrtcIndex, 0x0009); }, true},
      {"the same byte again", [&] { memory.write8(kVgaMemory + 3, 0); }, false},
      {"the same DAC entry again",
       [&] {
         // Entry 0 is already black after the mode set, so three zeros change nothing.
         machine.out8(kDacWriteIndex, 0);
         for (int i = 0; i < 3; ++i)
           machine.out8(kDacData, 0);
       },
       false},
      {"the same register 9 again", [&] { machine.out16(kCrtcIndex, 0x4109); }, false},
      {"below the screen", [&] { memory.write32(kVgaMemory - 4, 0x07070707); }, false},
      {"above the screen", [&] { memory.fill(kVgaMemory + kVgaMemorySize, 16, 7); }, false},
      {"a DAC index only", [&] { machine.out8(kDacWriteIndex, 9); }, false},
      {"a CRTC register past the last", [&] { machine.out16(kCrtcIndex, 0x0740); }, false},
  };
  for (const Case& c : cases) {
    RetraceRecorder recorder(machine);
    // The source bytes for the copy case.
    memory.fill(0x1000, 4, 0x05);
    // The cases share one machine. The mode set clears the screen and restores palette and row
    // height, so that no case sees what the one before it left.
    set_mode(0x13);
    memory.write8(kVgaMemory + 150 * 320, 15);  // a white pixel, where register 9 puts it
    statuses(7);                                // retrace 1 hands over the first picture
    statuses(4);                                // retrace 2 comes and goes: nothing written
    ASSERT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1})) << c.what;
    c.write();
    statuses(4);  // retrace 3
    EXPECT_EQ(recorder.pictures.size(), c.changes ? 2u : 1u) << c.what;
    // Holds for the unchanged cases too: the picture handed over earlier must still be the right
    // one.
    EXPECT_EQ(recorder.pictures.back().scanout, reference_scanout(machine)) << c.what;
  }
}

// The skipping of the comparison held to the comparison itself: over random writes, some of the
// values already there, some outside the screen, some faulting, every retrace hands over exactly
// when the picture made from scratch differs from the last one handed over.
TEST_F(VgaFixture, SkippingTheComparisonHandsOverTheSamePicturesAsComparing) {
  // The second argument is the retrace at which the recorder asks for a stop. At most 2000 * 3
  // reads follow, so the loop never gets there.
  RetraceRecorder recorder(machine, 1'000'000);
  Memory& memory = machine.memory();
  set_mode(0x13);
  statuses(7);
  ASSERT_EQ(recorder.pictures.size(), 1u);
  Scanout last = recorder.pictures[0].scanout;
  // The fixed seed makes a failing step come up again on the next run.
  std::mt19937 random(23);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  const auto screen_address = [&] {
    // Mostly the first rows (so that values repeat), sometimes either edge of the screen.
    switch (pick(4)) {
      case 0:
        // Runs from four bytes below the screen to three bytes into it, so a 32-bit write can miss
        // it, straddle its edge or lie inside.
        return kVgaMemory - 4 + pick(8);
      case 1:
        return kVgaMemory + kVgaMemorySize - 4 + pick(8);
      default:
        return kVgaMemory + pick(64);
    }
  };
  int changes = 0;
  int unchanged_retraces = 0;
  for (int step = 0; step < 2000; ++step) {
    const std::uint8_t value = static_cast<std::uint8_t>(pick(3));  // few values: many repeats
    switch (pick(9)) {
      case 0:
        memory.write8(screen_address(), value);
        break;
      case 1:
        memory.write16(screen_address(), value * 0x0101u);
        break;
      case 2:
        // The first and last bytes take the value and the two between become zero, so one write
        // can change some bytes and repeat others.
        memory.write32(screen_address(), value * 0x01000001u);
        break;
      case 3:
        memory.fill(screen_address(), pick(5), value);
        // The length runs from 0 to 4, so empty fills are among them.
        break;
      case 4:
        // Entries 0 to 2, the ones that the values written to the screen select.
        machine.out8(kDacWriteIndex, static_cast<std::uint8_t>(pick(3)));
        break;
      case 5:
        machine.out8(kDacData, value);
        break;
      case 6:
        // Writes 0 or 1, for one or two lines a row, either to register 9 or to an index from 0x19
        // to 0x1B, past the last CRTC register, where it must have no effect.
        machine.out16(kCrtcIndex,
                      static_cast<std::uint16_t>((pick(2) << 8) |
                                                 (pick(2) ? kMaximumScanLine : 0x19 + pick(3))));
        break;
      case 7:
        // Starts at most three bytes before the end, so the four bytes never fit.
        EXPECT_THROW(memory.write32(memory.end() - pick(4), 1), ProcessorFault);
        break;
      // No write at all, which leaves room for retraces without a change.
      default:
        break;
    }
    if (pick(8) == 0) {
      // Asking for the picture between retraces must give the current one and must not disturb
      // what the next retrace hands over.
      EXPECT_EQ(vga.current_scanout(), reference_scanout(machine)) << step;
    }
    for (std::uint32_t reads = pick(4); reads > 0; --reads) {
      // Taken before the read, because the read itself moves time. A retrace ended only if the
      // machine was in one before and is not after.
      const bool was_in_retrace = vga.in_retrace();
      const std::size_t before = recorder.pictures.size();
      status();
      if (!was_in_retrace || vga.in_retrace()) {
        ASSERT_EQ(recorder.pictures.size(), before) << step << ": no retrace ended";
        continue;
      }
      // Nothing is written between the status read and this point, so the reference sees the same
      // memory and registers as the hand-over did.
      const Scanout now = reference_scanout(machine);
      const bool changed = now != last;
      ASSERT_EQ(recorder.pictures.size(), before + (changed ? 1 : 0)) << step;
      if (changed) {
        EXPECT_EQ(recorder.pictures.back().scanout, now) << step;
        last = now;
        ++changes;
      } else {
        ++unchanged_retraces;
      }
    }
  }
  // Guards the test itself: both outcomes must have come up often enough for the comparison to
  // mean something.
  EXPECT_GT(changes, 50);
  EXPECT_GT(unchanged_retraces, 50);
}

TEST_F(VgaFixture, RetracesCountFromOneAfterMode13hAndStatusReadsAlternate) {
  RetraceRecorder recorder(machine);
  set_mode(0x13);
  EXPECT_EQ(vga.retrace(), 0u);
  // The mode set starts a frame: a display period, then retrace 1; each value reads twice and the
  // third read moves time on to the next edge.
  std::vector<std::uint8_t> reads;
  for (int i = 0; i < 7; ++i)
    reads.push_back(status());
  EXPECT_EQ(reads, (std::vector<std::uint8_t>{0, 0, 8, 8, 0, 0, 8}));
  EXPECT_EQ(vga.retrace(), 2u);
  EXPECT_TRUE(vga.in_retrace());
  EXPECT_EQ(recorder.begins, (std::vector<std::uint64_t>{1, 2}));
  // Set in the middle of retrace 2: the count and the retrace state both start over.
  set_mode(0x13);
  EXPECT_EQ(vga.retrace(), 0u);
  EXPECT_FALSE(vga.in_retrace());
  statuses(3);
  EXPECT_EQ(recorder.begins, (std::vector<std::uint64_t>{1, 2, 1}));
}

TEST_F(VgaFixture, APictureIsHandedOverAtTheEndOfARetraceOnlyWhenItChanged) {
  RetraceRecorder recorder(machine);
  set_mode(0x13);
  statuses(7);  // retrace 1 comes and goes, retrace 2 begins
  EXPECT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(recorder.pictures[0].scanout, Scanout{}) << "a cleared screen, entry 0 black";

  machine.memory().write8(kVgaMemory + 320 * 10 + 5, 15);  // drawn during retrace 2
  // The seventh read began retrace 2, the eighth repeats it and the ninth ends it.
  statuses(2);                                             // retrace 2 ends
  ASSERT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(recorder.pictures[1].scanout, vga.current_scanout());
  EXPECT_EQ(pixel(5, 20), (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(5, 21), (std::array<std::uint8_t, 3>{255, 255, 255}));

  machine.memory().write8(kVgaMemory + 320 * 199, 1);  // a change, and then its undoing
  machine.memory().write8(kVgaMemory + 320 * 199, 0);
  statuses(4);  // retrace 3 comes and goes
  // Screen memory was written, but what counts is the picture at the end of the retrace, and that
  // is the same as before.
  EXPECT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(VgaFixture, EachMode13hSetHandsOverItsFirstPicture) {
  RetraceRecorder recorder(machine);
  set_mode(0x13);
  statuses(5);  // retrace 1 ends
  set_mode(0x13);
  statuses(5);
  // Both pictures are the same black screen. The second is still handed over, because a mode set
  // makes the next picture count as the first.
  EXPECT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1, 1}));
}

TEST_F(VgaFixture, AStopRequestedAsARetraceBeginsEndsThatVeryRead) {
  RetraceRecorder recorder(machine, 2);
  set_mode(0x13);
  // Six reads end in the display period after retrace 1, so the next one begins retrace 2, where
  // the recorder asks for the stop.
  statuses(6);
  EXPECT_THROW(status(), StopRequested);
  EXPECT_EQ(recorder.begins, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_THROW(status(), StopRequested);
  EXPECT_EQ(recorder.begins, (std::vector<std::uint64_t>{1, 2})) << "time stands still";
}

}  // namespace
}  // namespace ruo::platform
