/*
 * Turns argv into calls of `take` and a CommandLine, in two passes over a copy of the word
 * pointers. The first pass pulls out each `Takes::values` option with its values; the second gives
 * the remaining words to getopt_long. So `take` hears of `values` options first, wherever they
 * stood. The first failure, the parser's or `take`'s, ends the parse. getopt_long keeps its state
 * in globals, so two parses must not overlap.
 */
#include "base/command_line.hpp"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace ruo {

namespace {

// Ids of the parser's own long options: no program's option uses them.
constexpr int kHelpId = 0x7FFF0001;
constexpr int kVersionId = 0x7FFF0002;

// A long option's word without its "=value".
std::string long_word(std::string_view word) {
  return std::string(word.substr(0, word.find('=')));
}

}  // namespace

Result<CommandLine> parse_command_line(int argc, char** argv, std::span<const OptionSpec> options,
                                       const TakeOption& take) {
  // The words, those of `Takes::values` options taken out first.
  std::vector<char*> args(argv, argv + argc);
  for (const OptionSpec& spec : options) {
    if (spec.takes != Takes::values) continue;
    const std::string word = std::string("-") + spec.short_name;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (word != args[i]) continue;
      std::size_t end = i + 1;
      // An empty argument counts as a value: its first character is the terminator, not '-'.
      while (end < args.size() && args[end][0] != '-') {
        if (auto taken = take(GivenOption{spec.id, word, args[end]}); !taken.ok()) {
          return taken.failure();
        }
        ++end;
      }
      if (end == i + 1) return failure("option '" + word + "' needs a value");
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(end));
      // The word after the erased ones now stands at i, so ++i must land there again: in `-x A B
      // -d`, erasing words 1 to 3 puts `-d` at 1.
      --i;
    }
  }
  const int count = static_cast<int>(args.size());
  args.push_back(nullptr);

  // The leading ':' makes getopt_long return ':' for a missing value, apart from the '?' of other
  // errors.
  std::string short_options = ":h";
  std::vector<option> long_options;
  for (const OptionSpec& spec : options) {
    if (spec.takes == Takes::values) continue;
    const bool value = spec.takes == Takes::value;
    if (spec.short_name != 0) {
      short_options += spec.short_name;
      if (value) short_options += ':';
    }
    if (spec.long_name != nullptr) {
      long_options.push_back(
          {spec.long_name, value ? required_argument : no_argument, nullptr, spec.id});
    }
  }
  long_options.push_back({"help", no_argument, nullptr, kHelpId});
  long_options.push_back({"version", no_argument, nullptr, kVersionId});
  long_options.push_back({nullptr, 0, nullptr, 0});

  CommandLine line;
  optind = 0;  // from the start: a process may parse more than one command line
  opterr = 0;
  for (;;) {
    int long_index = -1;
    // Cleared so that a nonzero optopt after '?' on a long word means a known option: `--help=x`
    // leaves kHelpId there, an unknown name leaves 0.
    optopt = 0;
    const int c =
        getopt_long(count, args.data(), short_options.c_str(), long_options.data(), &long_index);
    if (c == -1) break;
    // The word getopt_long last looked at: the option's, or its value's when that came apart.
    const std::string_view last = optind >= 1 && optind <= count ? args[optind - 1] : "";
    if (c == ':' || c == '?') {
      const std::string typed =
          last.starts_with("--") ? long_word(last) : std::string("-") + static_cast<char>(optopt);
      if (c == ':') return failure("option '" + typed + "' needs a value");
      // A long option that takes no value but was given one is known, not unknown.
      if (last.starts_with("--") && optopt != 0) {
        return failure("option '" + typed + "' takes no value");
      }
      return failure("unknown option '" + typed + "'");
    }
    // Help and version do not end the loop, so a bad option after them still fails the parse.
    if (c == 'h' || c == kHelpId) {
      line.help = true;
      continue;
    }
    if (c == kVersionId) {
      line.version = true;
      continue;
    }
    GivenOption given{c, "", optarg != nullptr ? optarg : ""};
    if (long_index >= 0) {
      // For `--output FILE`, optarg is the very pointer args[optind - 1] and the name stands one
      // word earlier; for `--output=FILE` it points inside the option's own word.
      const bool apart = optarg != nullptr && optind >= 2 && optarg == args[optind - 1];
      given.typed = long_word(apart ? args[optind - 2] : last);
    } else {
      given.typed = std::string("-") + static_cast<char>(c);
    }
    if (auto taken = take(given); !taken.ok()) return taken.failure();
  }
  for (int i = optind; i < count; ++i)
    line.operands.emplace_back(args[i]);
  return line;
}

Failure needs(const GivenOption& option, std::string_view what) {
  return failure("option '" + option.typed + "' needs " + std::string(what));
}

int usage_error(std::ostream& err, std::string_view program, std::string_view message) {
  err << program << ": " << message << "\nTry '" << program << " --help' for more information.\n";
  return kExitUsage;
}

int print_text(std::ostream& err, std::string_view program, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // ferror also catches a write that failed earlier, when fflush has nothing left to write.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    err << program << ": standard output: " << std::strerror(error) << "\n";
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace ruo
