/*
 * Tests how pictures reach the disk: Capture names a PNG after the refresh and puts it in its
 * directory, and write_png makes the file. The tests write into a temporary directory and read the
 * result back, so that the pixels are compared after decoding. The failure tests expect a
 * FrontendError, which comes from Capture's constructor when the directory is unusable and from
 * write_png when the file is.
 */
#include "frontend/capture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "frontend/frontend.hpp"
#include "frontend/png_file.hpp"
#include "frontend/png_reader.hpp"
#include "support/temp_directory.hpp"

namespace ruo::frontend {
namespace {

using platform::Scanout;

// Red follows x and green follows y, so swapped channels or axes would show. Values keep their low
// byte only: x = 300 gives red 44.
std::unique_ptr<Scanout> gradient() {
  auto s = std::make_unique<Scanout>();
  for (int y = 0; y < Scanout::kHeight; ++y) {
    for (int x = 0; x < Scanout::kWidth; ++x) {
      std::uint8_t* p = &s->rgb[(static_cast<std::size_t>(y) * Scanout::kWidth + x) * 3];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
    }
  }
  return s;
}

TEST(CaptureFileName, IsTheRefreshZeroPaddedToSixDigits) {
  EXPECT_EQ(Capture::file_name(1), "000001.png");
  EXPECT_EQ(Capture::file_name(210), "000210.png");
  EXPECT_EQ(Capture::file_name(1234567), "1234567.png");
}

TEST(Capture, WritesTheScanoutAsItIsAs8BitRgbPng) {
  test::TempDirectory dir;
  Capture capture(dir.path());
  const auto picture = gradient();
  capture.picture_changes(230, *picture);

  const auto png = test::read_png(dir / "000230.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_EQ(png->color_type, 2);
  EXPECT_EQ(png->image.width, 320);
  EXPECT_EQ(png->image.height, 400);
  // With both ends given, std::equal also fails when the lengths differ.
  EXPECT_TRUE(std::equal(png->image.rgb.begin(), png->image.rgb.end(), picture->rgb.begin(),
                         picture->rgb.end()));
}

TEST(Capture, CreatesAMissingDirectoryWithItsParents) {
  test::TempDirectory dir;
  const auto nested = dir / "a" / "b";
  Capture capture(nested);
  capture.picture_changes(1, Scanout{});
  EXPECT_TRUE(std::filesystem::is_regular_file(nested / "000001.png"));
}

// Runs as root in CI, where permissions do not stop a write: a directory below a regular file
// cannot be made by anyone.
TEST(Capture, ADirectoryThatCannotBeMadeIsAnErrorNamingIt) {
  test::TempDirectory dir;
  // The unnamed stream is closed at the end of this statement, so the file exists before Capture
  // is tried.
  std::ofstream(dir / "file") << "x";
  const auto bad = dir / "file" / "pictures";
  try {
    Capture capture(bad);
    // FAIL returns from the test, so this line is reached only if the constructor accepted the
    // path.
    FAIL() << "no error";
  } catch (const FrontendError& e) {
    EXPECT_EQ(e.what(), bad.string() + ": Not a directory");
  }
}

TEST(Capture, AFileInPlaceOfTheDirectoryIsAnError) {
  test::TempDirectory dir;
  std::ofstream(dir / "file") << "x";
  EXPECT_THROW(Capture(dir / "file"), FrontendError);
}

TEST(PngFile, AFileThatCannotBeWrittenIsAnErrorNamingIt) {
  test::TempDirectory dir;
  // The parent directory does not exist, and write_png, unlike Capture, does not create it.
  const auto bad = dir / "missing" / "x.png";
  try {
    write_png(bad, Scanout{});
    FAIL() << "no error";
  } catch (const FrontendError& e) {
    EXPECT_EQ(e.what(), bad.string() + ": No such file or directory");
  }
}

TEST(PngFile, ALinkInPlaceOfThePictureIsReplacedNotWrittenThrough) {
  test::TempDirectory dir;
  std::ofstream(dir / "target") << "keep";
  std::filesystem::create_symlink(dir / "target", dir / "000001.png");
  write_png(dir / "000001.png", Scanout{});
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "000001.png"));
  EXPECT_TRUE(test::read_png(dir / "000001.png").has_value());
  // Still the four bytes of "keep": writing through the link would have replaced them with a PNG.
  EXPECT_EQ(std::filesystem::file_size(dir / "target"), 4u);
  // Nothing else is left in the directory: the temporary file became the picture.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
}  // namespace ruo::frontend
