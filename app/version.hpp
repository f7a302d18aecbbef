// What --version prints: the program, the version of this build and the licence.
#pragma once

#include <string>
#include <string_view>

namespace ruo::app {

std::string version_text(std::string_view program);

}  // namespace ruo::app
