// The files named on the command line: a folder stands for the files in it (hidden ones left
// out), a pattern that names no file as it stands (quoted, so the shell left it alone) for the
// files it matches. More than one file are taken in name order, with numbers compared by value
// (frame2 before frame10).
#pragma once

#include <string>
#include <vector>

namespace ruo::pack {

// Throws PackError "ARG: cause" for a folder without files or a pattern without matches.
std::vector<std::string> expand_inputs(const std::vector<std::string>& arguments);

// Name order with numbers by value.
bool name_order(const std::string& a, const std::string& b);

}  // namespace ruo::pack
