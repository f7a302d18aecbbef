// make_title_picture FILE: draws the title picture and writes it to FILE in RIX3 form
// (data/title.rix is its output).
#include <cstdio>
#include <fstream>
#include <iostream>

#include "tools/title_picture_art.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_title_picture FILE\n";
    return 2;
  }
  const std::vector<std::uint8_t> rix = ruo::tools::make_title_picture();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(rix.data()), static_cast<std::streamsize>(rix.size()));
  out.close();
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
