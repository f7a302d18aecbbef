// The command line every program parses with: options named as typed in usage errors, values
// in every form getopt takes, a list option, help and version, operands, and a parse that runs
// again from the start.
#include "base/command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ruo {
namespace {

// A short option's id is its letter; 1000 lies above every character value, so the long-only
// option cannot collide with one.
enum : int { kFlag = 'f', kValue = 'v', kList = 'x', kLong = 1000 };
const OptionSpec kOptions[] = {
    {.id = kFlag, .short_name = 'f', .long_name = "flag"},
    {.id = kValue, .short_name = 'v', .long_name = "value", .takes = Takes::value},
    {.id = kList, .short_name = 'x', .takes = Takes::values},
    {.id = kLong, .long_name = "long-only", .takes = Takes::value},
};

// `told` fills while the parse runs, so after a refusal it can still hold the options accepted
// before it.
struct Parsed {
  Result<CommandLine> line;
  std::vector<std::string> told;  // each option as "typed=value"
};

// Runs the parser on a made-up argument vector. The program name goes in before pointers are
// taken, because an insert may move the strings; `words` then stays untouched until the parse
// returns. The closing null is not counted in argc, as with main's own arguments.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "program");
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> told;
  auto line = parse_command_line(static_cast<int>(words.size()), argv.data(), kOptions,
                                 [&](const GivenOption& given) -> Result<> {
                                   // Stands in for a program that rejects a value, so the parser
                                   // has to hand back the handler's own error.
                                   if (given.value == "bad") return needs(given, "a good value");
                                   told.push_back(given.typed + "=" + given.value);
                                   return {};
                                 });
  return {std::move(line), told};
}

struct RefusedCase {
  std::vector<std::string> words;
  std::string message;
};

TEST(CommandLine, AUsageErrorNamesTheOptionAsTyped) {
  // A name is cut at its "=", a bad letter is picked out of its cluster ("-fz" blames '-z'), and
  // an abbreviation stays as typed ('--val', not '--value'). With {"-x", "-f"} the list is empty,
  // since a word that begins with a dash is not taken as its value.
  const RefusedCase cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=3"}, "unknown option '--bogus'"},
      {{"-z"}, "unknown option '-z'"},
      {{"-fz"}, "unknown option '-z'"},
      {{"-v"}, "option '-v' needs a value"},
      {{"-fv"}, "option '-v' needs a value"},
      {{"--value"}, "option '--value' needs a value"},
      {{"--long-only"}, "option '--long-only' needs a value"},
      {{"--flag=1"}, "option '--flag' takes no value"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"a", "-x"}, "option '-x' needs a value"},
      {{"-x", "-f"}, "option '-x' needs a value"},
      {{"--value", "bad"}, "option '--value' needs a good value"},
      {{"--val=bad"}, "option '--val' needs a good value"},
      {{"-vbad"}, "option '-v' needs a good value"},
  };
  for (const RefusedCase& c : cases) {
    const Parsed p = parse(c.words);
    ASSERT_FALSE(p.line.ok()) << c.words.back();
    EXPECT_EQ(p.line.cause(), c.message) << c.words.back();
    EXPECT_EQ(p.line.error(), 0);
  }
}

TEST(CommandLine, TellsEachOptionAndItsValueInEveryForm) {
  const Parsed p = parse({"-f", "in1", "-vA", "-v", "B", "--value=C", "--value", "D", "--val=E",
                          "-x", "p1", "p2", "-f", "in2", "--long-only=F", "--", "-f"});
  ASSERT_TRUE(p.line.ok()) << p.line.cause();
  // The list's values come first although "-x" was typed after "--val=E"; the other options keep
  // their typed order. An option without a value shows nothing after the "=".
  EXPECT_EQ(p.told, (std::vector<std::string>{"-x=p1", "-x=p2", "-f=", "-v=A", "-v=B", "--value=C",
                                              "--value=D", "--val=E", "-f=", "--long-only=F"}));
  // Operands may stand between options, and after "--" even "-f" is one, which is why `told` has
  // that flag twice and not three times.
  EXPECT_EQ(p.line->operands, (std::vector<std::string>{"in1", "in2", "-f"}));
  EXPECT_FALSE(p.line->help);
  EXPECT_FALSE(p.line->version);
}

// Neither option is in kOptions, so the parser supplies them itself. They work inside a cluster
// and abbreviated, and both can be set by one command line.
TEST(CommandLine, HelpAndVersionAreItsOwn) {
  for (const auto& [words, help, version] :
       {std::tuple{std::vector<std::string>{"-h"}, true, false},
        std::tuple{std::vector<std::string>{"--help"}, true, false},
        std::tuple{std::vector<std::string>{"-fh"}, true, false},
        std::tuple{std::vector<std::string>{"--version"}, false, true},
        std::tuple{std::vector<std::string>{"--vers", "--help"}, true, true}}) {
    const Parsed p = parse(words);
    ASSERT_TRUE(p.line.ok()) << words.front();
    EXPECT_EQ(p.line->help, help) << words.front();
    EXPECT_EQ(p.line->version, version) << words.front();
  }
}

TEST(CommandLine, ParsesAgainFromTheStart) {
  // A parse left inside a cluster must not leak into the next one.
  EXPECT_FALSE(parse({"-fz"}).line.ok());
  // getopt keeps its scan position in globals between calls, so each parse has to reset it before
  // reading its own words.
  const Parsed p = parse({"-f", "one"});
  ASSERT_TRUE(p.line.ok()) << p.line.cause();
  EXPECT_EQ(p.told, std::vector<std::string>{"-f="});
  EXPECT_EQ(p.line->operands, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace ruo
