// ruo as a user runs it: the built program in a directory of its own.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/help_checks.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"

namespace {

using ruo::test::ProcessResult;
using ruo::test::TempDirectory;

// The smallest ZIP archive: an end record of an empty central directory.
const std::vector<std::uint8_t> kEmptyArchive = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                                 0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};
// The bundled demo's data file: a whole animation, so a run prints nothing.
std::vector<std::uint8_t> bundled_archive() {
  std::ifstream in(std::string(RUO_SOURCE_DIR) + "/data/ruo.kvf", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A headless run on the virtual clock that presses ESC once the animation plays, with a stop
// well after it in case the key is not seen.
const std::vector<std::string> kQuickRun = {"--frontend=headless", "--clock=virtual",
                                            "--keys=230:01,231:81", "--stop-after=5000"};

struct RuoProcess : ::testing::Test {
  TempDirectory dir;  // where ruo runs

  ProcessResult ruo(const std::vector<std::string>& args = {}) {
    return ruo::test::run_process(RUO_BINARY, args, dir.path());
  }
};

TEST_F(RuoProcess, AMissingDataFileIsOneLineOnStderrAndStatusOne) {
  const ProcessResult r = ruo();
  EXPECT_EQ(r.err, "ruo: ruo.kvf: No such file or directory\n");
  EXPECT_EQ(r.out, "") << "nothing else printed, no screen mode changed";
  EXPECT_EQ(r.status, 1);
}

// The capture directory and an empty trace file used to stay behind.
TEST_F(RuoProcess, ARunThatCannotLoadLeavesNoCaptureDirectoryOrTraceFile) {
  const ProcessResult r = ruo(
      {"--frontend=headless", "--capture=pictures/run1", "--trace=trace.jsonl", "--stop-after=5"});
  EXPECT_EQ(r.err, "ruo: ruo.kvf: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(RuoProcess, ARunThatCannotLoadKeepsWhatWasThereBefore) {
  std::filesystem::create_directory(dir / "pictures");
  std::ofstream(dir / "pictures" / "old.png") << "x";
  std::ofstream(dir / "trace.jsonl") << "old\n";
  const ProcessResult r =
      ruo({"--frontend=headless", "--capture=pictures", "--trace=trace.jsonl", "--stop-after=5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "pictures" / "old.png"));
  std::ifstream old_trace(dir / "trace.jsonl");
  std::string line;
  EXPECT_TRUE(std::getline(old_trace, line) && line == "old") << "the old trace is not emptied";
}

TEST_F(RuoProcess, ADataFileThatCannotBeReadIsNamedWithItsCause) {
  std::filesystem::create_directory(dir / "ruo.kvf");
  ProcessResult r = ruo();
  EXPECT_EQ(r.err, "ruo: ruo.kvf: Is a directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  std::filesystem::remove(dir / "ruo.kvf");

  if (ruo::test::permissions_bind()) {
    dir.write("ruo.kvf", kEmptyArchive);
    std::filesystem::permissions(dir / "ruo.kvf", std::filesystem::perms::none);
    r = ruo();
    EXPECT_EQ(r.err, "ruo: ruo.kvf: Permission denied\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Fixed fault: the data file was opened for reading and writing, so a read-only one failed.
TEST_F(RuoProcess, AReadOnlyDataFilePlays) {
  dir.write("ruo.kvf", bundled_archive());
  std::filesystem::permissions(dir / "ruo.kvf", std::filesystem::perms::owner_read);
  const ProcessResult r = ruo(kQuickRun);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(RuoProcess, DirectoryOptionLooksForTheDataFileThere) {
  std::filesystem::create_directory(dir / "demo");
  dir.write("demo/ruo.kvf", bundled_archive());
  std::vector<std::string> args = {"-C", "demo"};
  args.insert(args.end(), kQuickRun.begin(), kQuickRun.end());
  ProcessResult r = ruo(args);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = ruo({"--directory=nowhere"});
  EXPECT_EQ(r.err, "ruo: nowhere: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  r = ruo({"-C", "demo/ruo.kvf"});
  EXPECT_EQ(r.err, "ruo: demo/ruo.kvf: Not a directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(RuoProcess, HelpAndVersionPrintAndSucceed) {
  ProcessResult r = ruo({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: ruo [OPTION]...\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  r = ruo({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("ruo ", 0), 0u) << r.out;
}

TEST_F(RuoProcess, AUsageErrorEndsWithStatusTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"},
                                               {"extra"},
                                               {"-C"},
                                               {"--clock=sundial"},
                                               {"--bundled", "-C", "."}}) {
    const ProcessResult r = ruo(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("Try 'ruo --help'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Option errors used to name the program's own path (or the last argument read) as the option.
struct UsageCase {
  std::vector<std::string> args;
  std::string message;  // the first line, after "ruo: "
};

TEST_F(RuoProcess, AUsageErrorNamesTheOptionAsTyped) {
  const UsageCase cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=3"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-hx"}, "unknown option '-x'"},
      {{"--frontend=headless", "--bogus"}, "unknown option '--bogus'"},
      {{"-C"}, "option '-C' needs a value"},
      {{"--directory"}, "option '--directory' needs a value"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--scaling=blurry"}, "--scaling must be sharp or nearest, not 'blurry'"},
      {{"extra"}, "unexpected argument 'extra'"},
  };
  for (const UsageCase& c : cases) {
    const ProcessResult r = ruo(c.args);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_EQ(r.err, "ruo: " + c.message + "\nTry 'ruo --help' for more information.\n");
  }
}

TEST(RuoHelp, FitsIn80ColumnsAndAFailedWriteIsStatusOne) {
  ruo::test::expect_help_and_version_hold(RUO_BINARY, "ruo");
}

}  // namespace
