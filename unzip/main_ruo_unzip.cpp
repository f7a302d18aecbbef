// ruo-unzip: extracts a ZIP archive with the demo's own unpacker module.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/version.hpp"
#include "platform/memory.hpp"
#include "unzip/host.hpp"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kHelp[] =
    "Usage: ruo-unzip [OPTION]... ARCHIVE [MEMBER]... [-x MEMBER...]\n"
    "Extract the members of the ZIP archive ARCHIVE (all, or those matching a MEMBER\n"
    "pattern) into DIR (default: the current directory; made when it does not exist) with\n"
    "the demo's own unpacker, each in its folders as in the archive, with its time and mode.\n"
    "A leading '/' and '..' parts of names are dropped; names that could leave DIR are\n"
    "refused, and symbolic links are never followed. Existing files are not replaced.\n"
    "\n"
    "  -d, --directory=DIR   extract into DIR\n"
    "  -l                    list the members: size, date, time, name, and a total\n"
    "  -t                    test the members: decode them and check their CRCs, write nothing\n"
    "  -p                    write the members' bytes to standard output, nothing on disk\n"
    "  -o                    replace existing files without asking\n"
    "  -n                    never replace existing files; skip them quietly\n"
    "  -j                    junk the folders: every file straight into DIR\n"
    "  -q                    quiet: no names of members done, no progress\n"
    "  -x MEMBER...          leave out the members matching these patterns\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Patterns as unzip takes them: '*' any run of characters ('/' included), '?' one\n"
    "character, '[...]' one of a set ('[!...]' none of it); quote them from the shell.\n"
    "\n"
    "Exit status: 0 when every selected member was extracted (tested, written) whole with a\n"
    "matching CRC, 1 otherwise (each member not extracted is named with its reason), 2 for a\n"
    "usage error.\n";

int usage_error(const std::string& message) {
  std::cerr << "ruo-unzip: " << message << "\nTry 'ruo-unzip --help' for more information.\n";
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using ruo::app::Overwrite;
  using ruo::app::UnzipMode;
  enum : int { kVersion = 1000 };
  static const option kLong[] = {
      {"directory", required_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  ruo::app::UnzipOptions options;

  // "-x" takes every argument after it up to the next option: they are not operands.
  std::vector<char*> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (std::strcmp(args[i], "-x") != 0) continue;
    std::size_t end = i + 1;
    while (end < args.size() && args[end][0] != '-')
      options.selection.exclude.emplace_back(args[end++]);
    if (end == i + 1) return usage_error("option '-x' needs a value");
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(end));
    --i;
  }
  args.push_back(nullptr);
  const int count = static_cast<int>(args.size()) - 1;

  int modes = 0;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(count, args.data(), ":d:hjlnopqt", kLong, nullptr);
    if (c == -1) break;
    // The option as typed: an unknown short one by its letter (it may stand in a cluster),
    // any other by its argument.
    const std::string given = c == '?' && optopt > 0 ? std::string("-") + static_cast<char>(optopt)
                                                     : std::string(args[optind - 1]);
    switch (c) {
      case 'd':
        if (*optarg == '\0') return usage_error("option '-d' needs a directory");
        options.directory = optarg;
        break;
      case 'h':
        std::cout << kHelp;
        return 0;
      case kVersion:
        std::cout << ruo::app::version_text("ruo-unzip");
        return 0;
      case 'l':
      case 't':
      case 'p':
        ++modes;
        options.mode = c == 'l' ? UnzipMode::list : c == 't' ? UnzipMode::test : UnzipMode::pipe;
        break;
      case 'o':
        if (options.overwrite == Overwrite::skip) return usage_error("options -o and -n conflict");
        options.overwrite = Overwrite::replace;
        break;
      case 'n':
        if (options.overwrite == Overwrite::replace) {
          return usage_error("options -o and -n conflict");
        }
        options.overwrite = Overwrite::skip;
        break;
      case 'j':
        options.flat = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case ':':
        return usage_error("option '" + given + "' needs a value");
      default:
        return usage_error("unknown option '" + given + "'");
    }
  }
  if (modes > 1) return usage_error("options -l, -t and -p exclude each other");
  if (optind == count) return usage_error("no archive named");
  options.archive = args[optind];
  for (int i = optind + 1; i < count; ++i)
    options.selection.include.emplace_back(args[i]);

  try {
    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    const int status = ruo::app::run_unzip(options, stdout, std::cerr);
    if (std::fflush(stdout) != 0) {
      std::cerr << "ruo-unzip: standard output: " << std::strerror(errno) << "\n";
      return kExitFailure;
    }
    return status;
  } catch (const std::exception& e) {
    std::cerr << "ruo-unzip: " << e.what() << "\n";
    return kExitFailure;
  }
}
