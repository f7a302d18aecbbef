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

int main(int argc, char** argv) {
  const auto parsed = ruo::app::parse_unzip_options(argc, argv);
  if (!parsed.ok()) return ruo::usage_error(std::cerr, "ruo-unzip", parsed.cause());
  if (parsed->help) return ruo::print_text(std::cerr, "ruo-unzip", ruo::app::unzip_help_text());
  if (parsed->version) {
    return ruo::print_text(std::cerr, "ruo-unzip", ruo::app::version_text("ruo-unzip"));
  }

  try {
    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    const int status = ruo::app::run_unzip(parsed->options, stdout, std::cerr);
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
