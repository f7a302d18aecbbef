// ruo-unzip's progress line: what it says.
#include "unzip/progress.hpp"

#include <gtest/gtest.h>

namespace ruo::app {
namespace {

// Checks the text Progress::line() builds from its numbers, and that a disabled Progress writes
// nothing to its stream.
TEST(UnzipProgress, SaysBytesAndMembersDoneOfTheTotalAndTheRate) {
  // MB are decimal here, and the rate is 12,000,000 bytes over 2.0 seconds: 6.0 MB/s.
  EXPECT_EQ(Progress::line(12'000'000, 40'000'000, 3, 10, 2.0),
            "12.0 MB of 40.0 MB, 3 of 10 members, 6.0 MB/s");
  EXPECT_EQ(Progress::line(0, 0, 0, 0, 0.0), "0.0 MB of 0.0 MB, 0 of 0 members, 0.0 MB/s");
}

TEST(UnzipProgress, ADisabledOneNeverWrites) {
  char buffer[64] = {};
  std::FILE* sink = fmemopen(buffer, sizeof buffer, "w");
  Progress p(false, sink);
  p.start(100, 1);
  p.add(100);
  p.member_done();
  p.clear();
  // Closing flushes the stream, so output still buffered would show in the comparison.
  std::fclose(sink);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace ruo::app
