#include "host/program_driver.hpp"

namespace ruo::host {

void run_program_driver(Extender& extender, ProgramState& state, const DriverSteps& steps) {
  state.screen_ptr = platform::kVgaMemory - extender.program_base();
  if (steps.launch) {
    extender.machine().cpu().interrupts_enabled = true;
    steps.launch();
    extender.machine().cpu().interrupts_enabled = false;
  }
  if (steps.display) steps.display();
  if (steps.text_mode) steps.text_mode();
  extender.exit();
}

}  // namespace ruo::host
