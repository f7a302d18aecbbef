// --record=FILE: the pictures of the run as a video or an animated GIF. The VGA's retraces are
// the recording's clock, whichever clock the run is on, so a recording is exact to the retrace;
// headless on the virtual clock it is made as fast as the machine allows.
//
// The pictures are encoded on a thread of their own, at a lower priority than the demo's: the
// demo hands each one over as a copy into a queue of a few seconds of pictures and goes on, and
// waits only when the queue is full (said once on stderr), so a window recording keeps the
// demo's time as a headless one does.
//
// The file is written as a temporary file beside FILE (see OutputFile) and renamed to FILE only
// when it is finished and closed properly; a recording that is not finished (a stop signal, an
// error) leaves nothing. An existing FILE is refused unless --force, and then replaced only at
// that moment.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vga.hpp"
#include "record/output_file.hpp"
#include "record/settings.hpp"
#include "record/writer.hpp"

namespace ruo::record {

class Recording final : public platform::RetraceObserver {
 public:
  // Pictures the queue holds: 64 is 18 s of the animation and 24 MB.
  static constexpr std::size_t kQueuedPictures = 64;

  // Checks FILE's extension and the size, makes the temporary file, loads the recorder module
  // (`open`, when given, stands in for it) and opens the writer on the encoder's thread. Throws
  // FrontendError "FILE: <cause>" before anything runs when any of it fails. `progress`: a line
  // on stderr that shows the seconds recorded. `real_time`: the run is on the real clock, where
  // a full queue makes the demo late, which is said; on the virtual clock waiting costs nothing.
  Recording(const RecordSettings& settings, bool progress, bool real_time,
            OpenWriter open = nullptr, std::size_t queued_pictures = kQueuedPictures);
  ~Recording() override;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  void retrace_begins(std::uint64_t retrace) override;
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override;

  // Ends the recording at the last retrace begun and puts it in place under FILE. Throws
  // FrontendError "FILE: <cause>".
  void finish();

 private:
  struct Queued {
    std::vector<std::uint8_t> rgb;  // empty: the end, at `start`
    std::uint64_t start = 0;
  };

  void encode(OpenWriter open, WriterSettings settings);
  // Waits for room in the queue; false when the encoder has failed.
  void hand_over(Queued picture);
  // The encoder's failure, thrown as "FILE: <cause>", when it has one.
  void check_encoder();
  void stop_encoder();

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
  bool real_time_;
  std::optional<OutputFile> output_;
  std::size_t capacity_;
  bool said_full_ = false;
  bool finished_ = false;                         // the end was handed over
  std::vector<std::vector<std::uint8_t>> spare_;  // buffers of encoded pictures, to reuse

  // Shared with the encoder's thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  std::vector<std::vector<std::uint8_t>> done_;  // buffers it has encoded
  bool opened_ = false;                          // the writer is open, or failed to open (error_)
  bool stopping_ = false;                        // the recording is thrown away: stop at once
  bool ended_ = false;                           // the encoder has written the end, or failed
  std::string error_;
  std::thread encoder_;

  std::uint64_t base_ = 0;      // the count at the last mode set
  std::uint64_t last_raw_ = 0;  // the last retrace number the VGA gave
  std::uint64_t last_begun_ = 0;
  std::optional<std::uint64_t> last_start_;          // the last picture's, in the recording's time
  std::unique_ptr<platform::Scanout> before_start_;  // the picture shown when the recording starts
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point progress_at_{};
};

}  // namespace ruo::record
