// --stop-after=N: at the start of retrace N the run is stopped, as a closed window stops it.
#pragma once

#include <cstdint>

#include "platform/machine.hpp"

namespace ruo::frontend {

class StopAtRetrace final : public platform::RetraceObserver {
 public:
  StopAtRetrace(platform::Machine& machine, std::uint64_t retrace)
      : machine_(machine), retrace_(retrace) {}

  void retrace_begins(std::uint64_t retrace) override {
    if (retrace >= retrace_) machine_.request_stop();
  }
  void picture_changes(std::uint64_t, const platform::Scanout&) override {}

 private:
  platform::Machine& machine_;
  std::uint64_t retrace_;
};

}  // namespace ruo::frontend
