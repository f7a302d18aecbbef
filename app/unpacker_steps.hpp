// The unpacking phase as the program runs it: the in-memory file service registered at its
// program pointer, the unpacker module loaded into its segment, and the driver's launch step,
// which launches the module and then warns when the unpacked data cannot hold a whole animation.
// With --trace=FILE every request that reaches the service is written to FILE as a JSON line.
#pragma once

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/program_image.hpp"
#include "display/animation_frame.hpp"
#include "host/extender.hpp"
#include "host/memory_file_service.hpp"
#include "host/program_driver.hpp"
#include "host/program_state.hpp"
#include "host/request_trace.hpp"
#include "platform/machine.hpp"
#include "unpacker/module.hpp"

namespace ruo::app {

// The animation player reads its frames from the OutputBuffer's base: kAnimationBytes of them.
using display::kAnimationBytes;

// Printed once on stderr after a launch that wrote fewer than kAnimationBytes bytes of the
// OutputBuffer; the demo then plays on with whatever the buffer holds.
inline constexpr std::string_view kIncompleteAnimationWarning =
    "ruo: ruo.kvf: no complete animation found";

class UnpackerSteps {
 public:
  // Opens the trace file when `trace_file` names one; throws host::TraceError ("FILE: cause")
  // when it cannot be created. Warnings go to `diagnostics`.
  UnpackerSteps(platform::Machine& machine, const ProgramImage& image,
                const std::optional<std::string>& trace_file,
                std::ostream& diagnostics = std::cerr);
  UnpackerSteps(const UnpackerSteps&) = delete;
  UnpackerSteps& operator=(const UnpackerSteps&) = delete;

  // Registers the service over the program's ArchiveImage and OutputBuffer, loads the module
  // and fills steps.launch. `extender` and `state` must outlive the steps.
  void wire(host::Extender& extender, host::ProgramState& state, host::DriverSteps& steps);

  // The service, once wired (tests watch its requests).
  host::MemoryFileService& service() { return *service_; }

 private:
  void launch(host::Extender& extender);

  platform::Machine& machine_;
  std::uint16_t unpacker_segment_;
  std::ostream& diagnostics_;
  std::optional<host::RequestTrace> trace_;
  std::optional<host::MemoryFileService> service_;
  std::optional<unpacker::Module> module_;
};

}  // namespace ruo::app
