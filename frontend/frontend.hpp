// A frontend shows the machine's screen and feeds its keyboard: a window, a terminal, or nothing
// (headless). The VGA tells it about every retrace; it answers with keys and stop requests.
#pragma once

#include "platform/machine.hpp"
#include "platform/vga.hpp"

namespace ruo::frontend {

class Frontend : public platform::RetraceObserver {
 public:
  ~Frontend() override = default;
};

}  // namespace ruo::frontend
