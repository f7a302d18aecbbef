// --capture=DIR: every picture the monitor shows that differs from the one before becomes
// DIR/NNNNNN.png, 320 x 400 RGB as the scanout holds it, NNNNNN the number of the first refresh
// that shows it, zero-padded to six digits.
#pragma once

#include <filesystem>

#include "platform/vga.hpp"

namespace ruo::frontend {

class Capture final : public platform::RetraceObserver {
 public:
  // Creates the directory (and its parents) when missing. Throws FrontendError "DIR: <cause>"
  // when it cannot be made or written, before anything runs.
  explicit Capture(std::filesystem::path directory);

  void retrace_begins(std::uint64_t) override {}
  // Throws FrontendError "<file>: <cause>" when the picture cannot be written.
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override;

  static std::filesystem::path file_name(std::uint64_t refresh);

 private:
  std::filesystem::path directory_;
};

}  // namespace ruo::frontend
