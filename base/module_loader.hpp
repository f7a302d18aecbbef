// ruo's own modules (ruo-window.so): shared objects that the program opens only when it needs
// what they link (SDL2 for the window), so that runs without them start without those libraries.
// A module is looked for next to the running program (the build tree) and then in the installed
// module folder beside it; never through the current directory or the library search path.
#pragma once

#include <string>

#include "base/result.hpp"

namespace ruo {

// Opens the module `file_name` (once per process; it stays loaded to the end) and looks up
// `symbol` in it: its address, or why the module could not be used (the file and the cause;
// errno ENOENT when no place has the file).
Result<void*> load_module_symbol(const std::string& file_name, const char* symbol);

}  // namespace ruo
