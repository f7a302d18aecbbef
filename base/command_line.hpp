// The command line of every program of the house (ruo, ruo-unzip, ruo-pack): getopt_long run
// from the start over a copy of argv, options named in messages as the user typed them,
// -h/--help and --version, and one set of exit statuses.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ruo {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;   // the program could not do what it was asked
inline constexpr int kExitUsage = 2;     // the command line is wrong
inline constexpr int kExitNoMatch = 11;  // ruo-unzip: a member pattern matched nothing

enum class Takes : std::uint8_t {
  nothing,
  value,   // -o FILE, -oFILE, --output=FILE, --output FILE
  values,  // every argument after the option up to the next one starting with '-' (-x A B C)
};

// One option a program takes. A `Takes::values` option is short only, given as a word of its
// own.
struct OptionSpec {
  int id;                           // what the option is told by; a short one's letter is usual
  char short_name = 0;              // 0: long only
  const char* long_name = nullptr;  // null: short only
  Takes takes = Takes::nothing;
};

// An option as given: `typed` is its name as typed ("-d", "--directory", without "=value"); each
// value of a `Takes::values` option is given on its own.
struct GivenOption {
  int id;
  std::string typed;
  std::string value;
};

// What the command line asks for besides its options.
struct CommandLine {
  bool help = false;     // -h or --help
  bool version = false;  // --version
  std::vector<std::string> operands;
};

// What a program's command line asks for: its help, its version, or a run with `options`.
template <typename Options>
struct Command {
  bool help = false;
  bool version = false;
  Options options;

  // Takes -h/--help and --version from `line`; true when one was given: the program then
  // prints its text and looks at nothing else of the command line.
  bool asks_for_text(const CommandLine& line) {
    help = line.help;
    version = line.version;
    return help || version;
  }
};

// Told each option in the order given; a failure is a usage error (its cause the message).
using TakeOption = std::function<Result<>(const GivenOption&)>;

// Parses argv[1..argc) (argv itself stays as it is). -h, --help and --version are the
// parser's own. Usage errors, as messages without the program's name: "unknown option '-z'",
// "option '--fit' needs a value", "option '--help' takes no value", or what `take` said.
Result<CommandLine> parse_command_line(int argc, char** argv, std::span<const OptionSpec> options,
                                       const TakeOption& take);

// The usage error of an option whose value may not be empty: "option '-d' needs a directory".
Failure needs(const GivenOption& option, std::string_view what);

// Writes "PROGRAM: MESSAGE" and the pointer to --help on `err`; kExitUsage.
int usage_error(std::ostream& err, std::string_view program, std::string_view message);

// Writes `text` (help, version) to standard output and flushes it: kExitSuccess, or
// kExitFailure with "PROGRAM: standard output: CAUSE" on `err` when it could not be written.
int print_text(std::ostream& err, std::string_view program, std::string_view text);

// A program's main once its command line is `parsed` (anything with `help` and `version`): a
// usage error, the help (`help_text()`) or the version (`version_text()`) ends it at once with
// its status; otherwise `run(*parsed)` gives the status. (ruo's main keeps these lines itself:
// in the web build main calls its run directly, the call that web/asyncify_only.json names.)
template <typename Parsed, typename HelpText, typename VersionText, typename Run>
int run_program(std::ostream& err, std::string_view program, const Result<Parsed>& parsed,
                const HelpText& help_text, const VersionText& version_text, const Run& run) {
  if (!parsed.ok()) return usage_error(err, program, parsed.cause());
  if (parsed->help) return print_text(err, program, help_text());
  if (parsed->version) return print_text(err, program, version_text());
  return run(*parsed);
}

}  // namespace ruo
