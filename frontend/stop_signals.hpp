// SIGINT, SIGTERM and SIGHUP stop the run. The handler only sets the machine's stop request (an
// atomic store, safe in a handler) and notes the signal; the next port read unwinds to main,
// which gives the terminal back or closes the window on the way and exits with 128 + the
// signal's number. The handler fires once: the same signal again ends the process at once, the
// way out when nothing reads a port any more.
#pragma once

#include <signal.h>

#include "platform/machine.hpp"

namespace ruo::frontend {

class StopSignals {
 public:
  // One at a time; the handlers that were there come back when this is destroyed.
  explicit StopSignals(platform::Machine& machine);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal that asked for the stop, 0 when none did.
  int received() const;

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

 private:
  struct sigaction previous_[std::size(kSignals)]{};
  struct sigaction previous_continue_ {};
};

}  // namespace ruo::frontend
