/*
 * Reads the /proc/self/exe link and returns the parent of its target, without throwing on failure.
 */
#include "base/program_location.hpp"

#include <system_error>

namespace ruo {

std::filesystem::path program_directory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path();
}

}  // namespace ruo
