// ruo-unzip: extracts a ZIP archive with the demo's own unpacker module.
#include <getopt.h>

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "app/unzip_host.hpp"
#include "app/version.hpp"
#include "platform/memory.hpp"

namespace {

constexpr int kExitFailure = 1;
// Kept apart from kExitFailure so that a script can tell a wrong command line from a failed
// extraction.
constexpr int kExitUsage = 2;

const char kHelp[] =
    "Usage: ruo-unzip ARCHIVE [-d DIR]\n"
    "Extract every member of the ZIP archive ARCHIVE into DIR (default: the current\n"
    "directory; made when it does not exist) with the demo's own unpacker. Each member is\n"
    "written under the last part of its name; names that could leave DIR are refused, and\n"
    "symbolic links are never followed. The unpacker's messages (output names, CRC reports)\n"
    "go to standard output as it writes them, one member a line.\n"
    "\n"
    "  -d, --directory=DIR   extract into DIR\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every member was extracted with a matching CRC, 1 otherwise, 2 for\n"
    "a usage error.\n";

// Returns the exit status, so that main can print the message and leave in one return statement.
int usage_error(const std::string& message) {
  std::cerr << "ruo-unzip: " << message << "\nTry 'ruo-unzip --help' for more information.\n";
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Lies above every character code, so --version cannot be mistaken for a short option.
  enum : int { kVersion = 1000 };
  static const option kLong[] = {
      {"directory", required_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  std::optional<std::string> directory;
  // Silences getopt's own messages; the cases below print theirs in this program's form.
  opterr = 0;
  for (;;) {
    const int previous = optind;
    // The leading colon makes getopt return ':' for a missing value, which would otherwise come
    // back as '?' like an unknown option.
    const int c = getopt_long(argc, argv, ":d:h", kLong, nullptr);
    if (c == -1) break;
    const std::string given = previous < argc ? argv[previous] : "";
    switch (c) {
      case 'd':
        // Reached by an empty value, as in --directory= with nothing after the sign. When -d is
        // repeated, the last one counts.
        if (*optarg == '\0') return usage_error("option -d needs a directory");
        directory = optarg;
        break;
      case 'h':
        std::cout << kHelp;
        return 0;
      case kVersion:
        std::cout << ruo::app::version_text("ruo-unzip");
        return 0;
      case ':':
        return usage_error("option '" + given + "' needs a value");
      default:
        return usage_error("unknown option '" + given + "'");
    }
  }
  // optind now stands at the first operand: equal to argc means there is none, and a difference of
  // 1 is the single archive that is accepted.
  if (optind == argc) return usage_error("no archive named");
  if (argc - optind > 1)
    return usage_error(std::string("unexpected argument '") + argv[optind + 1] + "'");

  try {
    // The directory stays unset without -d, and the default is left to run_unzip. Its result
    // becomes the exit status; an exception ends as status 1 below.
    return ruo::app::run_unzip(argv[optind], directory, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "ruo-unzip: " << e.what() << "\n";
    return kExitFailure;
  }
}
