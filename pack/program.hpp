// ruo-pack: the command line, and the run from the inputs to the written data file.
//
// The data file is written to a temporary file beside it, read back from there through the demo's
// own unpacker and compared with what was packed, and only then renamed into place; an existing
// file is not replaced without --force. Nothing is left behind when anything fails.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/command_line.hpp"
#include "base/result.hpp"
#include "pack/fit.hpp"
#include "pack/selection.hpp"

namespace ruo::pack {

struct PackOptions {
  std::vector<std::string> inputs;
  std::string output;
  Fit fit = Fit::crop;
  float dither = 1.0f;
  Window window;
  std::optional<std::string> preview;
  bool dry_run = false;
  bool force = false;
};

using PackCommand = Command<PackOptions>;

// Parses argv; a usage error as its message (without "ruo-pack: ").
Result<PackCommand> parse_pack_options(int argc, char** argv);
std::string pack_help_text();

// Packs, printing warnings (and the plan of a dry run) on `out`/`err`. Returns the exit status:
// 0 done, 1 failed (one line on `err`), 2 a usage error only the inputs reveal.
int run_pack(const PackOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ruo::pack
