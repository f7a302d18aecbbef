// The display phase and the closing mode set of the program driver: mode 13h, the title picture
// and the animation, then text mode 3 before the exit.
#pragma once

#include "host/extender.hpp"
#include "host/program_driver.hpp"
#include "host/program_state.hpp"

namespace ruo::app {

// Fills steps.display and steps.text_mode. The extender and the state must outlive the steps;
// the state is read when the steps run (screen_ptr is set by the driver).
void add_display_steps(host::DriverSteps& steps, host::Extender& extender,
                       const host::ProgramState& state);

}  // namespace ruo::app
