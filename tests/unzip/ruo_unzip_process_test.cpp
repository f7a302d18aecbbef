// ruo-unzip as a user runs it. Runs that extract members come with the ZIP walk.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/help_checks.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"

namespace {

using ruo::test::ProcessResult;
using ruo::test::TempDirectory;

// Runs the ruo-unzip binary in a temporary directory of the test's own and compares its status and
// its messages word for word. The cases here stop before a member is extracted: status 1 stands
// for an archive or an output directory that fails, status 2 for a command line that makes no
// sense.
struct RuoUnzipProcess : ::testing::Test {
  TempDirectory dir;

  ProcessResult unzip(const std::vector<std::string>& args) {
    return ruo::test::run_process(RUO_UNZIP_BINARY, args, dir.path());
  }
};

TEST_F(RuoUnzipProcess, AnArchiveThatCannotBeOpenedIsNamedWithItsCause) {
  ProcessResult r = unzip({"none.zip"});
  EXPECT_EQ(r.err, "ruo-unzip: none.zip: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  std::filesystem::create_directory(dir / "folder.zip");
  r = unzip({"folder.zip", "-d", "out"});
  EXPECT_EQ(r.err, "ruo-unzip: folder.zip: Is a directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "nothing made for an archive not read";
}

TEST_F(RuoUnzipProcess, AFileWithoutEndRecordIsNoArchive) {
  dir.write("empty.zip", {});
  const ProcessResult r = unzip({"empty.zip", "--directory=out"});
  EXPECT_EQ(r.err, "ruo-unzip: empty.zip: no ZIP end record found\n");
  EXPECT_EQ(r.status, 1);
  // The output directory is made before the end record is looked for, so it stays behind empty; an
  // archive that cannot be read at all leaves no directory.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST_F(RuoUnzipProcess, AnOutputDirectoryThatCannotBeMadeIsNamed) {
  // The parent "missing" does not exist, and only the last part of the path would be made. The
  // empty a.zip is no archive either, but the directory's failure is the one reported.
  dir.write("a.zip", {});
  const ProcessResult r = unzip({"a.zip", "-d", "missing/out"});
  EXPECT_EQ(r.err, "ruo-unzip: missing/out: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(RuoUnzipProcess, HelpSucceedsAndUsageErrorsEndWithStatusTwo) {
  ProcessResult r = unzip({"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
  EXPECT_EQ(r.out.rfind("Usage: ruo-unzip [OPTION]... ARCHIVE [MEMBER]... [-x MEMBER...]\n", 0),
            0u);
  // In turn: no archive, two modes at once, replacing together with skipping, and -x without a
  // member after it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"-l", "-t", "a.zip"},
                                               {"-o", "-n", "a.zip"},
                                               {"a.zip", "-x"}}) {
    r = unzip(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args.back());
    EXPECT_NE(r.err.find("Try 'ruo-unzip --help'"), std::string::npos) << r.err;
  }
  r = unzip({"--bogus", "a.zip"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("ruo-unzip: unknown option '--bogus'\n", 0), 0u) << r.err;
  r = unzip({"a.zip", "-d"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("ruo-unzip: option '-d' needs a value\n", 0), 0u) << r.err;
}

TEST(RuoUnzipHelp, FitsIn80ColumnsAndAFailedWriteIsStatusOne) {
  ruo::test::expect_help_and_version_hold(RUO_UNZIP_BINARY, "ruo-unzip");
}

}  // namespace
