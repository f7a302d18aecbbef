/*
 * Launches the unpacker into a routine installed at its entry address, which checks the registers
 * and interrupt flag it receives. The extender's register block is filled beforehand, so the test
 * shows that only EAX is replaced, by the program base.
 */
#include "host/unpacker_launch.hpp"

#include <gtest/gtest.h>

namespace ruo::host {
namespace {

TEST(UnpackerLaunch, FarCallsSegment4WithProgramBaseInEaxAndTheCallersInterruptFlag) {
  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 16}};
  Extender extender{machine, ExtenderLayout{.program_base = 0x12340, .low_begin = 0x30000}};
  RealModeRegisters block = extender.register_block();
  block.set_ebx(0xB0B0B0B0);
  block.set_esi(0x51515151);
  constexpr std::uint16_t kSegment = 0x2345;
  int calls = 0;
  // Real-mode addresses are segment times 16 plus offset: 0x2345:4 is linear 0x23454, and a call
  // landing elsewhere would leave the count at 0.
  machine.routines().install(platform::real_mode_linear(kSegment, 4), "module entry",
                             [&](platform::Registers& r) {
                               ++calls;
                               EXPECT_EQ(r.eax, 0x12340u);
                               EXPECT_EQ(r.ebx, 0xB0B0B0B0u) << "other fields as they were";
                               EXPECT_EQ(r.esi, 0x51515151u);
                               EXPECT_TRUE(machine.cpu().interrupts_enabled);
                             });
  machine.cpu().interrupts_enabled = true;
  launch_unpacker(extender, kSegment);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(machine.cpu().interrupts_enabled);
}

}  // namespace
}  // namespace ruo::host
