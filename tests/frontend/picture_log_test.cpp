/*
 * Tests the picture log, a text file with a refresh number and a 64-bit hash for each picture. The
 * hash is checked against known FNV-1a values, the log's format by writing two pictures directly,
 * and the whole path by running the program as a child process with both the log and the capture
 * on. That last test rebuilds the expected log from the captured PNG files.
 */
#include "frontend/picture_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/frontend.hpp"
#include "frontend/png_reader.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"

namespace ruo::test {
namespace {

using frontend::picture_hash;
using frontend::PictureLog;

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The span refers to the text's own bytes, so the text must outlive it, as the string literals
// used here do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PictureHash, IsFnv1a64) {
  // With no input the hash is FNV-1a's 64-bit starting value.
  EXPECT_EQ(picture_hash({}), 0xcbf29ce484222325ULL);
  EXPECT_EQ(picture_hash(bytes_of("a")), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(picture_hash(bytes_of("foobar")), 0x85944171f73967e8ULL);
}

TEST(PictureLog, WritesOneLinePerPictureWithTheRefreshAndTheHash) {
  TempDirectory dir;
  platform::Scanout black;
  platform::Scanout red;
  for (std::size_t i = 0; i < red.rgb.size(); i += 3)
    red.rgb[i] = 0xFF;
  {
    // The log lives in a block of its own so that it is destroyed, and its file closed, before the
    // contents are read.
    PictureLog log(dir / "log");
    log.picture_changes(1, black);
    log.picture_changes(1234567, red);
  }
  char expected[80];
  std::snprintf(expected, sizeof expected, "000001 %016llx\n1234567 %016llx\n",
                static_cast<unsigned long long>(picture_hash(black.rgb)),
                static_cast<unsigned long long>(picture_hash(red.rgb)));
  EXPECT_EQ(contents(dir / "log"), expected);
}

// Runs as root in CI: a file below a regular file cannot be made by anyone.
TEST(PictureLog, AFileThatCannotBeMadeIsAnErrorNamingIt) {
  TempDirectory dir;
  std::ofstream(dir / "file") << "x";
  try {
    PictureLog log(dir / "file" / "log");
    FAIL() << "no error";
  } catch (const frontend::FrontendError& e) {
    EXPECT_EQ(e.what(), (dir / "file" / "log").string() + ": Not a directory");
  }
}

// The log and the capture of one run name the same pictures, and each hash is that of the
// captured picture's bytes.
TEST(RuoPictureLog, AgreesWithTheCapture) {
  TempDirectory dir;
  std::filesystem::copy_file(std::filesystem::path(RUO_SOURCE_DIR) / "data" / "ruo.kvf",
                             dir / "ruo.kvf");
  ChildSetup setup;
  setup.args = {RUO_BINARY, "--frontend=headless", "--capture=pictures", "--picture-log=log",
                "--stop-after=260"};
  // The child runs in the temporary directory, so its relative paths for the capture and the log,
  // and the data file copied above, all lie there.
  setup.directory = dir.path();
  Child child(setup);
  ASSERT_EQ(child.wait().exit_status, 0) << child.err();

  std::vector<std::string> expected;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "pictures")) {
    const auto png = read_png(entry.path());
    ASSERT_TRUE(png.has_value());
    char line[40];
    // The hash is taken over the decoded RGB bytes, not the PNG file's, and the file name without
    // its extension is the padded refresh number.
    std::snprintf(line, sizeof line, "%s %016llx\n", entry.path().stem().c_str(),
                  static_cast<unsigned long long>(picture_hash(png->image.rgb)));
    expected.push_back(line);
  }
  // A directory is listed in no set order. The numbers are padded to six digits, so sorting the
  // lines as text puts them in refresh order.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 4u);  // the title, then frames at 210, 230 and 250
  std::string joined;
  for (const std::string& line : expected)
    joined += line;
  EXPECT_EQ(contents(dir / "log"), joined);
}

}  // namespace
}  // namespace ruo::test
