// ruo-unzip: extracts a ZIP archive with the demo's own unpacker module.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "app/version.hpp"
#include "base/command_line.hpp"
#include "unzip/host.hpp"
#include "unzip/options.hpp"

namespace {

// Overwrites the password given with -P in the process's arguments once it is parsed, so that
// other users' ps no longer shows it.
void wipe_password_arguments(int argc, char** argv) {
  const auto wipe = [](char* p) {
    for (; *p != '\0'; ++p)
      *p = 'x';
  };
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    if (std::strcmp(a, "--") == 0) return;
    if (std::strcmp(a, "--password") == 0) {
      if (i + 1 < argc) wipe(argv[++i]);
    } else if (std::strncmp(a, "--password=", 11) == 0) {
      wipe(a + 11);
    } else if (a[0] == '-' && a[1] != '-') {
      // A cluster of short options: the value of -P is the rest of it, or the next word.
      for (char* c = a + 1; *c != '\0'; ++c) {
        if (*c == 'd') break;  // -d takes the rest as its value
        if (*c != 'P') continue;
        if (c[1] != '\0') {
          wipe(c + 1);
        } else if (i + 1 < argc) {
          wipe(argv[++i]);
        }
        break;
      }
    }
  }
}

// Extracts, lists or tests as `options` say; the exit status.
int run(const ruo::app::UnzipOptions& options) {
  try {
    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    const int status = ruo::app::run_unzip(options, stdout, std::cerr);
    if (std::fflush(stdout) != 0) {
      std::cerr << "ruo-unzip: standard output: " << std::strerror(errno) << "\n";
      return ruo::kExitFailure;
    }
    return status;
  } catch (const std::exception& e) {
    std::cerr << "ruo-unzip: " << e.what() << "\n";
    return ruo::kExitFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = ruo::app::parse_unzip_options(argc, argv);
  wipe_password_arguments(argc, argv);
  return ruo::run_program(
      std::cerr, "ruo-unzip", parsed, ruo::app::unzip_help_text,
      [] { return ruo::app::version_text("ruo-unzip"); },
      [](const ruo::app::UnzipCommand& command) { return run(command.options); });
}
