// Running ruo in a directory of its own with the bundled data file, and finding the tools that
// tests run beside it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_directory.hpp"

namespace ruo::test {

// A directory to run ruo in, with the bundled data file.
class RunDirectory {
 public:
  RunDirectory() {
    std::filesystem::copy_file(std::filesystem::path(RUO_SOURCE_DIR) / "data" / "ruo.kvf",
                               dir_ / "ruo.kvf");
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return dir_ / p; }

 private:
  TempDirectory dir_;
};

// ruo with `options` in `dir`, with no display (a window is asked for only where a test gives
// one).
inline ChildSetup ruo_in(const RunDirectory& dir, std::vector<std::string> options) {
  ChildSetup setup;
  setup.args = {RUO_BINARY};
  setup.args.insert(setup.args.end(), options.begin(), options.end());
  setup.directory = dir.path();
  setup.unset_environment = {"DISPLAY", "WAYLAND_DISPLAY"};
  return setup;
}

// A program on PATH, for the tools the tests run as oracles or helpers.
inline std::optional<std::filesystem::path> find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace ruo::test
