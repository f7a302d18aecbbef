// ruo-pack: makes a data file for the demo from pictures, an animation or a clip.
#include <iostream>

#include "app/version.hpp"
#include "base/command_line.hpp"
#include "pack/program.hpp"

int main(int argc, char** argv) {
  return ruo::run_program(
      std::cerr, "ruo-pack", ruo::pack::parse_pack_options(argc, argv), ruo::pack::pack_help_text,
      [] { return ruo::app::version_text("ruo-pack"); },
      [](const ruo::pack::PackCommand& command) {
        return ruo::pack::run_pack(command.options, std::cout, std::cerr);
      });
}
