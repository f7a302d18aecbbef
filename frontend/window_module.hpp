// The entry of the window module (ruo-window.so, built from the window_*.cpp files with SDL2):
// ruo looks up this one unmangled name and opens its window through it. The module and the
// program are built together from one tree; the build stamp makes sure they still match.
#pragma once

#include "frontend/window.hpp"

namespace ruo::frontend {

inline constexpr const char* kWindowModuleFile = "ruo-window.so";
inline constexpr const char* kWindowModuleEntryName = "ruo_window_module";

struct WindowModuleEntry {
  const char* build_stamp;  // the version and the compiler; must equal the program's
  Result<OpenedWindow> (*open)(const WindowSettings& settings);
};

}  // namespace ruo::frontend
