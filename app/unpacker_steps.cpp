/*
 * Sets up the unpacking step: wire builds the file service and the module and hands the driver a
 * launch callback, which runs the module and then checks how much output was written.
 */
#include "app/unpacker_steps.hpp"

#include "host/unpacker_launch.hpp"

namespace ruo::app {

UnpackerSteps::UnpackerSteps(platform::Machine& machine, const ProgramImage& image,
                             const std::optional<std::string>& trace_file,
                             std::ostream& diagnostics)
    : machine_(machine), unpacker_segment_(image.unpacker_segment), diagnostics_(diagnostics) {
  if (trace_file) trace_.emplace(*trace_file);
}

void UnpackerSteps::wire(host::Extender& extender, host::ProgramState& state,
                         host::DriverSteps& steps) {
  service_.emplace(machine_.memory(), extender.program_base(), state.archive, state.output);
  // This observer and steps.launch both capture this, so the object must outlive them.
  if (trace_) service_->set_observer([this](const host::TracedRequest& r) { trace_->record(r); });
  machine_.routines().install(extender.linear(kMemoryFileServiceCode), "MemoryFileService",
                              service_->routine());
  // The module gets the program pointer at which the service was just installed; the two must
  // agree.
  module_.emplace(machine_, unpacker_segment_, kMemoryFileServiceCode);
  module_->load();
  steps.launch = [this, &extender] { launch(extender); };
}

void UnpackerSteps::launch(host::Extender& extender) {
  service_->restart_count();
  host::launch_unpacker(extender, unpacker_segment_);
  if (service_->bytes_written_high_water() < kAnimationBytes) {
    diagnostics_ << kIncompleteAnimationWarning << "\n" << std::flush;
  }
}

}  // namespace ruo::app
