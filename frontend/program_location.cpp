/*
 * Finds folders placed relative to the running executable, not the current directory; a failed
 * lookup yields an empty path or nullopt.
 */
#include "frontend/program_location.hpp"

#include <system_error>

namespace ruo::frontend {

std::filesystem::path program_directory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path();
}

std::optional<std::filesystem::path> installed_folder(const std::filesystem::path& relative) {
  const std::filesystem::path home = program_directory();
  if (home.empty()) return std::nullopt;
  // Folds ".." by text alone: /opt/ruo/bin with ../share gives /opt/ruo/share.
  const std::filesystem::path folder = (home / relative).lexically_normal();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder;
}

}  // namespace ruo::frontend
