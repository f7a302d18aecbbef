// ruo-pack: makes a data file for the demo from pictures, an animation or a clip.
#include <iostream>

#include "app/version.hpp"
#include "base/command_line.hpp"
#include "pack/program.hpp"

int main(int argc, char** argv) {
  const auto parsed = ruo::pack::parse_pack_options(argc, argv);
  if (!parsed.ok()) return ruo::usage_error(std::cerr, "ruo-pack", parsed.cause());
  if (parsed->help) return ruo::print_text(std::cerr, "ruo-pack", ruo::pack::pack_help_text());
  if (parsed->version) {
    return ruo::print_text(std::cerr, "ruo-pack", ruo::app::version_text("ruo-pack"));
  }
  return ruo::pack::run_pack(parsed->options, std::cout, std::cerr);
}
