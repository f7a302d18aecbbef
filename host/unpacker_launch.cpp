/*
 * EAX goes into the register block before the far call, which passes its registers through it.
 */
#include "host/unpacker_launch.hpp"

namespace ruo::host {

void launch_unpacker(Extender& extender, std::uint16_t unpacker_segment) {
  extender.register_block().set_eax(extender.program_base());
  platform::Registers caller;
  extender.real_mode_far_call(unpacker_segment, kUnpackerEntryOffset, caller);
}

}  // namespace ruo::host
