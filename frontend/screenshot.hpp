// The screenshot key (F12 in the window and in the terminal): the picture the monitor shows now,
// as ruo-NNNN.png in the current directory, NNNN the first number from 0001 that no file has
// yet; a file that is there is never written over.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

 private:
  std::filesystem::path directory_;
  std::unique_ptr<platform::Scanout> shown_;
  unsigned next_ = 1;  // numbers below this were found taken
};

// Says `line` on stderr as "ruo: <line>". On a terminal it goes over the top row without moving
// anything (the terminal frontend draws the picture there and redraws it after).
void tell_on_stderr(const std::string& line);

}  // namespace ruo::frontend
