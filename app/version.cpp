#include "app/version.hpp"

#include "ruo_version.hpp"

namespace ruo::app {

std::string version_text(std::string_view program) {
  return std::string(program) + " " + RUO_VERSION +
         "\n"
         "Copyright (C) 2026 the ruo developers\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace ruo::app
