// Finds and loads the recorder module, ruo-record.so, the first time a recording is made. It is
// looked for beside the running program (the build tree) and then in the installed library
// folder (the build's module folder, ../lib/ruo/ or ../lib/<multiarch>/ruo/, from the program's
// folder); nothing from the environment or the command line changes where.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "record/writer.hpp"

namespace ruo::record {

inline constexpr char kModuleFileName[] = "ruo-record.so";

// The places looked at, in order, for a program at `program`.
std::vector<std::filesystem::path> module_places(const std::filesystem::path& program);

// The module's entry point. Throws WriteError "cannot load the recorder (<why>)" when no place
// has a module that loads. The module stays loaded for the rest of the process.
OpenWriter load_recorder();

}  // namespace ruo::record
