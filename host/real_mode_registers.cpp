/*
 * Copies the seven general registers between the block and a CPU register set; storing leaves the
 * block's flags, segment, instruction and stack fields unchanged.
 */
#include "host/real_mode_registers.hpp"

namespace ruo::host {

void RealModeRegisters::load_general(platform::Registers& into) const {
  into.eax = eax();
  into.ebx = ebx();
  into.ecx = ecx();
  into.edx = edx();
  into.esi = esi();
  into.edi = edi();
  into.ebp = ebp();
}

void RealModeRegisters::store_general(const platform::Registers& from) {
  set_eax(from.eax);
  set_ebx(from.ebx);
  set_ecx(from.ecx);
  set_edx(from.edx);
  set_esi(from.esi);
  set_edi(from.edi);
  set_ebp(from.ebp);
}

}  // namespace ruo::host
