// Where the running program lies, and the folders installed beside it: `make install` and the
// package put the data and the modules at fixed places relative to the program's own folder, so
// they are found under any prefix (and never through the current directory or the environment).
#pragma once

#include <filesystem>

namespace ruo {

// The folder of the running program (from /proc/self/exe, symbolic links resolved); empty when
// the system does not tell.
std::filesystem::path program_directory();

}  // namespace ruo
