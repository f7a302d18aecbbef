// The processor state that is not a register passed to routines: the interrupt flag.
// The program runs with interrupts disabled except while the unpacker runs; the extender's
// services carry this state into the routines they call.
#pragma once

namespace ruo::platform {

struct Cpu {
  bool interrupts_enabled = false;
};

}  // namespace ruo::platform
