/*
 * Finds the installed data file from the program's own location, and pins output paths before the
 * run changes folder.
 */
#include "app/installed_demo.hpp"

#include <system_error>

#include "base/program_location.hpp"
#include "ruo_install_layout.hpp"

namespace ruo::app {

std::filesystem::path installed_data_folder() {
  return (program_directory() / kDataFolderFromProgram).lexically_normal();
}

bool installed_demo_exists() {
  std::error_code ignored;
  // The error_code overload does not throw: a folder that cannot be read counts as no demo.
  return std::filesystem::is_regular_file(installed_data_folder() / kDataFileBareName, ignored);
}

void keep_output_paths_here(Options& options) {
  const auto here = [](const std::filesystem::path& path) {
    // absolute() uses the current directory of this moment, so the call must come before chdir.
    return std::filesystem::absolute(path).lexically_normal().string();
  };
  for (std::optional<std::string>* path :
       {&options.capture_directory, &options.trace_file, &options.picture_log}) {
    if (*path) **path = here(**path);
  }
  if (options.record) options.record->file = here(options.record->file);
  options.screenshot_directory = here(options.screenshot_directory);
}

std::string installed_demo_hint() {
  std::error_code ignored;
  // An error other than absence leaves the hint out.
  const bool missing_here = !std::filesystem::exists(kDataFileBareName, ignored) && !ignored;
  if (!missing_here || !installed_demo_exists()) return "";
  return "try 'ruo --bundled' to play the installed demo";
}

}  // namespace ruo::app
