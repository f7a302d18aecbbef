/*
 * Saves each changed picture as a numbered PNG in a directory that the constructor has made and
 * checked beforehand. Without libpng the constructor throws, so no object exists whose
 * picture_changes could silently drop pictures.
 */
#include "frontend/capture.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "frontend/frontend.hpp"
#ifdef RUO_HAVE_PNG
#include "frontend/png_file.hpp"
#endif

namespace ruo::frontend {

Capture::Capture(std::filesystem::path directory) : directory_(std::move(directory)) {
#ifndef RUO_HAVE_PNG
  throw FrontendError("--capture: this ruo was built without libpng");
#endif
  const auto fail = [&](const std::string& cause) {
    throw FrontendError(directory_.string() + ": " + cause);
  };
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  if (error) fail(error.message());
  if (!std::filesystem::is_directory(directory_, error)) fail(std::strerror(ENOTDIR));
  // Creating files in a directory takes both write and search permission on it.
  if (access(directory_.c_str(), W_OK | X_OK) != 0) fail(std::strerror(errno));
}

std::filesystem::path Capture::file_name(std::uint64_t refresh) {
  // Six digits are a minimum: 42 gives 000042.png, 1234567 keeps its seven. The longest 64-bit
  // number, 20 digits, still fits with the suffix.
  char name[32];
  std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(refresh));
  return name;
}

void Capture::picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) {
#ifdef RUO_HAVE_PNG
  write_png(directory_ / file_name(refresh), scanout);
#else
  (void)refresh;
  (void)scanout;
#endif
}

}  // namespace ruo::frontend
