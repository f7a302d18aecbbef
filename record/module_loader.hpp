// Finds and loads the recorder module, ruo-record.so, the first time a recording is made, where
// base/module_loader looks for every module of ruo: beside the running program (the build
// tree), then in the installed module folder; nothing from the environment or the command line
// changes where.
#pragma once

#include "record/writer.hpp"

namespace ruo::record {

inline constexpr char kModuleFileName[] = "ruo-record.so";

// The module's entry point. Throws WriteError "cannot load the recorder (<why>)" when no place
// has a module that loads, "; the package ruo-tools has it" after <why> when there is none. The
// module stays loaded for the rest of the process.
OpenWriter load_recorder();

}  // namespace ruo::record
