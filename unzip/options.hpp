// ruo-unzip's command line.
#pragma once

#include <string>

#include "base/command_line.hpp"
#include "base/result.hpp"
#include "unzip/host.hpp"

namespace ruo::app {

using UnzipCommand = Command<UnzipOptions>;

// Parses argv; a usage error as its message (without "ruo-unzip: ").
Result<UnzipCommand> parse_unzip_options(int argc, char** argv);

std::string unzip_help_text();

}  // namespace ruo::app
