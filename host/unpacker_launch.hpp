// The unpacker launch: the program driver starts the unpacker module once, by a real-mode far
// call to its entry, with program_base in EAX. The module finds RealModeRegisters through
// program_base / 16 and runs to its far return; nothing comes back.
#pragma once

#include <cstdint>

#include "host/extender.hpp"
#include "host/unpacker_contract.hpp"

namespace ruo::host {

// Puts program_base, all 32 bits, into the EAX field of RealModeRegisters (the only field set)
// and far-calls segment:4 through the extender, with the caller's interrupt flag.
void launch_unpacker(Extender& extender, std::uint16_t unpacker_segment);

}  // namespace ruo::host
