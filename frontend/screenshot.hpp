// The screenshot key (F12 in the window and in the terminal): the picture the monitor shows now,
// at 4:3 as a monitor shows it (1280 x 960: each scanout pixel 4 pixels wide, each scan line 2
// or 3 rows high, nearest pixel, no blending), as ruo-NNNN.png in the current directory, NNNN
// the first number from 0001 that no file has yet; a file that is there is never written over.
// (--capture keeps the 320 x 400 scanout as it is.)
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vga.hpp"

namespace ruo::frontend {

class Screenshots final : public platform::RetraceObserver {
 public:
  explicit Screenshots(std::filesystem::path directory = ".");

  void retrace_begins(std::uint64_t) override {}
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override;

  // Writes the picture shown now and returns the line that tells so ("wrote ruo-0001.png"), or
  // why it could not ("ruo-0001.png: No space left on device"); "no picture yet" before the
  // first one. Never throws: a failed screenshot does not end the run.
  std::string take();

  static std::string file_name(unsigned number);

  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 960;
  // The scanout at kWidth x kHeight, RGB row by row: pixel (x, y) is scanout pixel
  // (x * 320 / 1280, y * 400 / 960).
  static std::vector<std::uint8_t> four_by_three(const platform::Scanout& scanout);

 private:
  std::filesystem::path directory_;
  std::unique_ptr<platform::Scanout> shown_;
  unsigned next_ = 1;  // numbers below this were found taken
};

// Says `line` on stderr as "ruo: <line>" (the terminal frontend puts its notes below the picture
// instead).
void tell_on_stderr(const std::string& line);

}  // namespace ruo::frontend
