// The program driver: the program's main sequence, from the loading of the data file to the
// extender's exit. The phases that live in higher layers (the unpacker launch needs the image's
// module, the display needs the VGA operations) are handed in as steps by main.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "host/extender.hpp"
#include "host/program_state.hpp"

namespace ruo::host {

struct DriverSteps {
  std::function<void()> launch;     // the unpacker launch; the driver enables interrupts around it
  std::function<void()> display;    // the display: mode 13h, the title picture, the animation
  std::function<void()> text_mode;  // back to text mode 3, just before the exit
};

// The data file could not be loaded; what() is the one line for stderr, without "ruo: ".
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the main sequence and ends through the extender's exit (ProgramExit). Throws LoadError
// when the data file cannot be loaded (no low memory for the TransferBuffer, a file DOS cannot
// open or measure, one larger than memory, a read error or a short read), before the launch and
// before any screen mode is changed; the file is closed by then.
[[noreturn]] void run_program_driver(Extender& extender, ProgramState& state,
                                     const DriverSteps& steps);

}  // namespace ruo::host
