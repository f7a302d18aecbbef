// The frontend that --frontend chooses, and the observers of an unattended run around it
// (--keys, --stop-after, --capture, --picture-log), with the signals that stop a run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/options.hpp"
#include "frontend/capture.hpp"
#include "frontend/frontend.hpp"
#include "frontend/key_script.hpp"
#include "frontend/picture_log.hpp"
#include "frontend/retrace_fanout.hpp"
#include "frontend/screenshot.hpp"
#include "frontend/stop_at_retrace.hpp"
#include "frontend/stop_signals.hpp"
#include "platform/machine.hpp"
#ifdef RUO_HAVE_RECORD
#include "record/recording.hpp"
#endif

namespace ruo::app {

// Opened before the machine is built, because the frontend that opens decides the clock: a
// headless run that ends by itself (--stop-after, or an ESC press in --keys) runs on the virtual
// clock, every other run on the real one, unless --clock says.
struct FrontendChoice {
  std::unique_ptr<frontend::Frontend> frontend;
  platform::ClockKind clock = platform::ClockKind::virtual_;
  // A line for stderr once the run begins (its first retrace), "" for none: why auto runs
  // headless in a run that does not end by itself.
  std::string notice;
};

// With --frontend=window a window that cannot open is an error (FrontendError "cannot open a
// window: <reason>"), and with --frontend=terminal a terminal that cannot be drawn on
// ("cannot use the terminal: <reason>"); with auto the choice falls back quietly.
FrontendChoice open_frontend(const Options& options);

// Tells the VGA's retraces to the scripted keys, the stop, the capture, the picture log, the
// recording, the screenshot key and the frontend, in this order, for as long as it lives;
// catches the stop signals meanwhile. Destroy it before the machine.
class RunObservers {
 public:
  // Throws FrontendError "DIR: <cause>" when the capture directory cannot be made or written,
  // "FILE: <cause>" when the recording cannot be started.
  // `notice` is said on stderr as the first retrace begins (FrontendChoice's).
  RunObservers(const Options& options, frontend::Frontend& frontend, platform::Machine& machine,
               std::string notice = {});
  ~RunObservers();
  RunObservers(const RunObservers&) = delete;
  RunObservers& operator=(const RunObservers&) = delete;

  // The exit status of a run that a stop request ended: 128 + the number of the signal that
  // asked for it; 0 for a closed window or --stop-after.
  int stop_status() const;

  // The run ended with `status`: a recording is finished and put in place when it is 0, and
  // thrown away otherwise. Returns `status`; throws FrontendError "FILE: <cause>" when the
  // recording cannot be finished.
  int finish(int status);

 private:
  // Says its line once, at the first retrace.
  class Notice final : public platform::RetraceObserver {
   public:
    explicit Notice(std::string line) : line_(std::move(line)) {}
    void retrace_begins(std::uint64_t) override;
    void picture_changes(std::uint64_t, const platform::Scanout&) override {}

   private:
    std::string line_;
  };

  platform::Machine& machine_;
  std::optional<Notice> notice_;
  std::optional<frontend::KeyScript> keys_;
  std::optional<frontend::StopAtRetrace> stop_;
  std::optional<frontend::Capture> capture_;
  std::optional<frontend::PictureLog> picture_log_;
#ifdef RUO_HAVE_RECORD
  std::optional<record::Recording> recording_;
#endif
  frontend::Screenshots screenshots_;
  frontend::RetraceFanout fanout_;
  frontend::StopSignals signals_;
};

}  // namespace ruo::app
