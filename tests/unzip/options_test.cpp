// ruo-unzip's command line, parsed as main parses it.
#include "unzip/options.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ruo::app {
namespace {

// Parses literal command lines and checks either the resulting options or the exact text of the
// error. The helper puts the program name in front and builds an argv like the one main gets. Its
// words are gone once it returns, so the tests rely on the result holding its own copies of names
// and patterns.
Result<UnzipCommand> parse(std::vector<std::string> words) {
  // This must come before the pointers are taken, since inserting moves the strings.
  words.insert(words.begin(), "ruo-unzip");
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  // argv ends with a null pointer that argc does not count, as main's does.
  argv.push_back(nullptr);
  return parse_unzip_options(static_cast<int>(words.size()), argv.data());
}

TEST(UnzipOptions, TakesTheArchiveThePatternsAndTheOptions) {
  const auto r = parse({"-q", "a.zip", "*.txt", "-x", "b*", "c?", "-d", "out", "-j", "d/*", "-o"});
  ASSERT_TRUE(r.ok()) << r.cause();
  const UnzipOptions& o = r->options;
  EXPECT_EQ(o.archive, "a.zip");
  EXPECT_EQ(o.selection.include, (std::vector<std::string>{"*.txt", "d/*"}));
  EXPECT_EQ(o.selection.exclude, (std::vector<std::string>{"b*", "c?"}));
  EXPECT_EQ(o.directory, "out");
  EXPECT_TRUE(o.flat);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.overwrite, Overwrite::replace);
  EXPECT_EQ(o.mode, UnzipMode::extract);
}

TEST(UnzipOptions, ModesAndDefaults) {
  for (const auto& [option, mode] :
       {std::pair{"-l", UnzipMode::list}, std::pair{"-t", UnzipMode::test},
        std::pair{"-p", UnzipMode::pipe}}) {
    const auto r = parse({option, "a.zip"});
    ASSERT_TRUE(r.ok()) << option;
    EXPECT_EQ(r->options.mode, mode) << option;
    EXPECT_EQ(r->options.directory, std::nullopt);
    EXPECT_EQ(r->options.overwrite, Overwrite::refuse);
  }
  EXPECT_EQ(parse({"-n", "a.zip"})->options.overwrite, Overwrite::skip);
  EXPECT_EQ(parse({"--directory=x", "a.zip"})->options.directory, "x");
}

TEST(UnzipOptions, PasswordsAndRawNames) {
  const auto given = parse({"-P", "s3cret", "--raw-names", "a.zip"});
  ASSERT_TRUE(given.ok()) << given.cause();
  ASSERT_NE(given->options.password, nullptr);
  const auto bytes = given->options.password->bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "s3cret");
  EXPECT_TRUE(given->options.names.raw);
  EXPECT_TRUE(given->options.ask_password) << "asked for on a terminal when none is given";
  const auto file = parse({"--password-file=key", "a.zip"});
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->options.password_file, "key");
  // Only the file's name is recorded: no file "key" is made here, and parsing succeeds without
  // one.
  EXPECT_EQ(file->options.password, nullptr);
  EXPECT_FALSE(file->options.names.raw);
  const auto both = parse({"-Px", "--password-file=key", "a.zip"});
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.cause(), "options -P and --password-file exclude each other");
}

TEST(UnzipOptions, JobsByEitherNameAndTheDefault) {
  // 0 is what the field holds when no number was given; as a typed value it is refused, like
  // everything outside 1 to 256.
  EXPECT_EQ(parse({"a.zip"})->options.jobs, 0u) << "as many as there are CPUs";
  EXPECT_EQ(parse({"--jobs=1", "a.zip"})->options.jobs, 1u);
  EXPECT_EQ(parse({"--jobs", "16", "a.zip"})->options.jobs, 16u);
  EXPECT_EQ(parse({"-J4", "a.zip"})->options.jobs, 4u);
  // J ends a group of short options and takes the next word as its value.
  EXPECT_EQ(parse({"-qJ", "256", "a.zip"})->options.jobs, 256u);
}

TEST(UnzipOptions, HelpAndVersionNeedNoArchive) {
  // These must be answered before the missing archive is complained of, which a command line
  // without any words gets.
  EXPECT_TRUE(parse({"-h"})->help);
  EXPECT_TRUE(parse({"--help"})->help);
  EXPECT_TRUE(parse({"--version"})->version);
}

TEST(UnzipOptions, UsageErrors) {
  // Messages name the option as it was typed, "-J" or "--jobs", and for the group "-lz" only the
  // unknown letter. "-o" and "-n" conflict in either order, so the last one does not win. A job
  // count must be digits throughout: " 4" and "4x" are refused, and "-1" is taken as the value,
  // not as another option.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "no archive named"},
      {{"-l", "-t", "a.zip"}, "options -l, -t and -p exclude each other"},
      {{"-o", "-n", "a.zip"}, "options -o and -n conflict"},
      {{"-n", "-o", "a.zip"}, "options -o and -n conflict"},
      {{"a.zip", "-x"}, "option '-x' needs a value"},
      {{"a.zip", "-d"}, "option '-d' needs a value"},
      {{"a.zip", "-d", ""}, "option '-d' needs a directory"},
      {{"--bogus", "a.zip"}, "unknown option '--bogus'"},
      {{"-lz", "a.zip"}, "unknown option '-z'"},
      {{"--jobs=0", "a.zip"}, "--jobs must be a number of threads from 1 to 256, not '0'"},
      {{"-J", "257", "a.zip"}, "-J must be a number of threads from 1 to 256, not '257'"},
      {{"--jobs", "-1", "a.zip"}, "--jobs must be a number of threads from 1 to 256, not '-1'"},
      {{"--jobs=4x", "a.zip"}, "--jobs must be a number of threads from 1 to 256, not '4x'"},
      {{"--jobs=", "a.zip"}, "--jobs must be a number of threads from 1 to 256, not ''"},
      {{"-J", " 4", "a.zip"}, "-J must be a number of threads from 1 to 256, not ' 4'"},
      {{"a.zip", "--jobs"}, "option '--jobs' needs a value"},
  };
  for (const auto& [words, message] : cases) {
    const auto r = parse(words);
    ASSERT_FALSE(r.ok()) << message;
    EXPECT_EQ(r.cause(), message);
  }
}

}  // namespace
}  // namespace ruo::app
