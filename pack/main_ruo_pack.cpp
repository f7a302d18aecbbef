// ruo-pack: makes a data file for the demo from pictures, an animation or a clip.
#include <iostream>

#include "pack/program.hpp"

int main(int argc, char** argv) {
  const ruo::pack::ParsedPackOptions parsed = ruo::pack::parse_pack_options(argc, argv);
  if (!parsed.options) {
    (parsed.status == 0 ? std::cout : std::cerr) << parsed.text;
    return parsed.status;
  }
  return ruo::pack::run_pack(*parsed.options, std::cout, std::cerr);
}
