// ruo's own modules (ruo-window.so): shared objects that the program opens only when it needs
// what they link (SDL2 for the window), so that runs without them start without those libraries.
// A module is looked for next to the running program (the build tree) and then in the installed
// module folder beside it; never through the current directory or the library search path.
#pragma once

#include <string>

namespace ruo::frontend {

struct LoadedSymbol {
  void* address = nullptr;  // null when the module could not be used
  std::string error;        // then why: the file and the cause
  bool missing = false;     // and it is not there at all (rather than there and unusable)
};

// Opens the module `file_name` (once per process; it stays loaded to the end) and looks up
// `symbol` in it.
LoadedSymbol load_module_symbol(const std::string& file_name, const char* symbol);

}  // namespace ruo::frontend
