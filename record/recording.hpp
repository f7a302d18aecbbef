// --record=FILE: the pictures of the run as a video or an animated GIF. The VGA's retraces are
// the recording's clock, whichever clock the run is on, so a recording is exact to the retrace;
// headless on the virtual clock it is made as fast as the machine allows.
//
// The file is written as a temporary file beside FILE and renamed to FILE only when it is
// finished and closed properly; a recording that is not finished (a stop signal, an error) is
// removed, so FILE never holds a part of one. An existing FILE is replaced only at that moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/vga.hpp"
#include "record/settings.hpp"
#include "record/writer.hpp"

namespace ruo::record {

class Recording final : public platform::RetraceObserver {
 public:
  // Checks FILE's extension and the size, makes the temporary file, loads the recorder module
  // (`open`, when given, stands in for it) and opens the writer. Throws FrontendError
  // "FILE: <cause>" before anything runs when any of it fails. `progress`: a line on stderr
  // that shows the seconds recorded.
  Recording(const RecordSettings& settings, bool progress, OpenWriter open = nullptr);
  ~Recording() override;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  void retrace_begins(std::uint64_t retrace) override;
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override;

  // Ends the recording at the last retrace begun and puts it in place under FILE. Throws
  // FrontendError "FILE: <cause>".
  void finish();

 private:
  // Retrace numbers start again at every mode set; the recording's count goes on.
  std::uint64_t continued(std::uint64_t retrace);
  void add(const platform::Scanout& scanout, std::uint64_t start);
  [[noreturn]] void fail(const std::string& cause);
  // At most every 100 ms: the line would only flicker.
  void show_progress();
  void clear_progress();
  void discard();

  RecordSettings settings_;
  bool progress_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  std::unique_ptr<PictureWriter> writer_;
  std::uint64_t base_ = 0;      // the count at the last mode set
  std::uint64_t last_raw_ = 0;  // the last retrace number the VGA gave
  std::uint64_t last_begun_ = 0;
  std::optional<std::uint64_t> last_start_;          // the last picture's, in the recording's time
  std::unique_ptr<platform::Scanout> before_start_;  // the picture shown when the recording starts
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point progress_at_{};
};

}  // namespace ruo::record
