// The installed demo: `make install` and the package put ruo.kvf in a data folder at a fixed
// place relative to the installed program (share/ruo beside bin/). --bundled plays from there,
// and a run that finds no data file points to it.
#pragma once

#include <filesystem>
#include <string>

#include "app/options.hpp"

namespace ruo::app {

inline constexpr const char* kDataFileBareName = "ruo.kvf";

// The installed data folder of this program, whether it exists or not.
std::filesystem::path installed_data_folder();

// True when that folder holds a data file.
bool installed_demo_exists();

// Makes the files and folders that a run writes (--capture, --trace, --picture-log, --record,
// F12's screenshots) absolute against the current directory: -C and --bundled change to the data
// folder, which is not where the user asked for them.
void keep_output_paths_here(Options& options);

// The second line for a run that found no data file in its folder, or "" when there is no
// installed demo to point to.
std::string installed_demo_hint();

}  // namespace ruo::app
