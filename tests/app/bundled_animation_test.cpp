/*
 * Checks the committed data file twice: byte for byte against the generator's result, then by
 * unpacking it in the rig and reading the headers and palettes of the frames that come out.
 */
#include "tools/bundled_animation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "unpacker_rig.hpp"

namespace ruo::tools::animation {
namespace {

test::Bytes committed_data_file() {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream in(std::string(RUO_SOURCE_DIR) + "/data/ruo.kvf", std::ios::binary);
  return test::Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(BundledAnimation, TheGeneratorMakesExactlyTheCommittedDataFile) {
  const test::Bytes committed = committed_data_file();
  ASSERT_FALSE(committed.empty()) << "data/ruo.kvf is missing";
  EXPECT_TRUE(bundled_archive() == committed)
      << "run make_animation data/ruo.kvf and commit the result";
}

TEST(BundledAnimation, UnpacksToTenWholeFramesWithTheirOwnPalettes) {
  test::UnpackerRig rig;
  rig.set_archive(committed_data_file());
  rig.run();
  EXPECT_EQ(rig.messages, "ruo.ani") << "one member, its CRC right";
  const test::Bytes out = rig.output();
  // Must stop the test on a wrong size, since the loop indexes the frames without bounds checks.
  ASSERT_EQ(out.size(), kFrames * kFrameSize);
  std::vector<test::Bytes> palettes;
  for (std::size_t k = 0; k < kFrames; ++k) {
    const auto frame = out.begin() + static_cast<std::ptrdiff_t>(k * kFrameSize);
    EXPECT_EQ(std::string(frame, frame + 4), kMagic);
    // The header's numbers are 16 bits, low byte first: frame 3 has 3 then 0 here.
    EXPECT_EQ(frame[4] | frame[5] << 8, static_cast<int>(k));
    EXPECT_EQ(frame[6] | frame[7] << 8, kWidth);
    EXPECT_EQ(frame[8] | frame[9] << 8, kHeight);
    const test::Bytes palette(frame + kHeaderSize, frame + kHeaderSize + kPaletteSize);
    // VGA palette levels have 6 bits, so 63 is the highest.
    EXPECT_TRUE(std::all_of(palette.begin(), palette.end(), [](std::uint8_t v) { return v < 64; }));
    palettes.push_back(palette);
  }
  for (std::size_t k = 1; k < kFrames; ++k)
    EXPECT_NE(palettes[k], palettes[k - 1]) << k;
}

}  // namespace
}  // namespace ruo::tools::animation
