// ruo-unzip's command line.
#pragma once

#include <string>

#include "base/result.hpp"
#include "unzip/host.hpp"

namespace ruo::app {

// What ruo-unzip's command line asks for: its help, its version, or a run with `options`.
struct UnzipCommand {
  bool help = false;
  bool version = false;
  UnzipOptions options;
};

// Parses argv; a usage error as its message (without "ruo-unzip: ").
Result<UnzipCommand> parse_unzip_options(int argc, char** argv);

std::string unzip_help_text();

}  // namespace ruo::app
