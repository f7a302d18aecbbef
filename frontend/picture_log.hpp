// --picture-log=FILE: one line for every picture handed to the frontend, "REFRESH HASH", REFRESH
// the number of the first refresh that shows it (as the capture names its files) and HASH the
// 64-bit FNV-1a hash of its 320 x 400 RGB bytes, as 16 lowercase hex digits. It needs no image
// library, so that builds without one (the page) can be compared with the others picture by
// picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/vga.hpp"

namespace ruo::frontend {

// FNV-1a, 64 bits.
std::uint64_t picture_hash(std::span<const std::uint8_t> bytes);

class PictureLog final : public platform::RetraceObserver {
 public:
  // Creates or truncates the file. Throws FrontendError "FILE: <cause>" when it cannot.
  explicit PictureLog(std::filesystem::path file);

  void retrace_begins(std::uint64_t) override {}
  // Each line is flushed as it is written, so a run that is stopped leaves a whole log.
  // Throws FrontendError "FILE: <cause>" when it cannot be written.
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override;

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::filesystem::path file_;
  std::unique_ptr<std::FILE, Closer> out_;
};

}  // namespace ruo::frontend
