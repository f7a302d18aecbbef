/*
 * Checks the layer that joins a protected-mode program to the real-mode side of an emulated
 * machine. It hands out low and high memory, keeps a register block in the program segment, and
 * carries calls both ways. A call down to real mode loads its registers from the block and stores
 * the results there; a call up from real mode finds its routine through EDX and also works on the
 * block's registers. Construction hooks interrupt vectors and exit puts them back, so the two
 * belong together.
 */
#include "host/extender.hpp"

#include <gtest/gtest.h>

namespace ruo::host {
namespace {

using platform::Registers;
namespace flag = platform::flag;

struct ExtenderFixture : ::testing::Test {
  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 20}};
  ExtenderLayout layout{.program_base = 0x10000,
                        .low_begin = 0x20000,
                        .low_limit = 0xA0000,
                        .high_begin = platform::kExtendedMemory,
                        .high_limit = platform::kExtendedMemory + 0x1000};
  Extender extender{machine, layout};
};

TEST_F(ExtenderFixture, RegisterBlockFieldsLieAtTheirDpmiOffsets) {
  RealModeRegisters block = extender.register_block();
  // The block sits 0xC4 bytes into the program segment, at linear 0x100C4.
  EXPECT_EQ(block.address(), 0x10000u + 0xC4);
  // Every field gets its own value, so a swapped or overlapping field shows up in the raw reads
  // below.
  block.set_edi(0x11111111);
  block.set_esi(0x22222222);
  block.set_ebp(0x33333333);
  block.set_ebx(0x44444444);
  block.set_edx(0x55555555);
  block.set_ecx(0x66666666);
  block.set_eax(0x77777777);
  block.set_flags(0x8888);
  block.set_es(0x9999);
  block.set_ds(0xAAAA);
  block.set_fs(0xBBBB);
  block.set_gs(0xCCCC);
  block.set_ip(0xDDDD);
  block.set_cs(0xEEEE);
  block.set_sp(0xF0F0);
  block.set_ss(0x0F0F);
  const platform::Memory& m = machine.memory();
  const platform::LinearAddress b = 0x100C4;
  EXPECT_EQ(m.read32(b + 0x00), 0x11111111u);
  EXPECT_EQ(m.read32(b + 0x04), 0x22222222u);
  EXPECT_EQ(m.read32(b + 0x08), 0x33333333u);
  // The DPMI layout reserves the four bytes at 0x0C, so EBX follows EBP at 0x10.
  EXPECT_EQ(m.read32(b + 0x10), 0x44444444u);
  EXPECT_EQ(m.read32(b + 0x14), 0x55555555u);
  EXPECT_EQ(m.read32(b + 0x18), 0x66666666u);
  EXPECT_EQ(m.read32(b + 0x1C), 0x77777777u);
  EXPECT_EQ(m.read16(b + 0x20), 0x8888);
  EXPECT_EQ(m.read16(b + 0x22), 0x9999);
  EXPECT_EQ(m.read16(b + 0x24), 0xAAAA);
  EXPECT_EQ(m.read16(b + 0x26), 0xBBBB);
  EXPECT_EQ(m.read16(b + 0x28), 0xCCCC);
  EXPECT_EQ(m.read16(b + 0x2A), 0xDDDD);
  EXPECT_EQ(m.read16(b + 0x2C), 0xEEEE);
  EXPECT_EQ(m.read16(b + 0x2E), 0xF0F0);
  EXPECT_EQ(m.read16(b + 0x30), 0x0F0F);
}

// High memory holds 0x1000 bytes. After 0xFFF one is left: a request for 2 fails and takes
// nothing, and a request for 1 still fits. Blocks are packed without padding, so the second starts
// right after the first.
TEST_F(ExtenderFixture, AllocatorFitsABlockEndingExactlyAtTheLimitAndNothingMore) {
  const auto a = extender.allocate_high(0xFFF);
  ASSERT_TRUE(a);
  EXPECT_EQ(extender.linear(*a), platform::kExtendedMemory);
  EXPECT_FALSE(extender.allocate_high(2));
  const auto b = extender.allocate_high(1);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, *a + 0xFFF);
  EXPECT_FALSE(extender.allocate_high(1));
  EXPECT_EQ(extender.high_free(), 0u);
}

TEST_F(ExtenderFixture, AnyMemoryTakesLowFirstThenHigh) {
  const auto low = extender.allocate_any(0x80000 - 0x10);
  ASSERT_TRUE(low);
  EXPECT_EQ(extender.linear(*low), 0x20000u);
  // Only 0x10 bytes are left in low memory, so a request for 0x20 moves to high memory as a whole
  // and is not split.
  const auto high = extender.allocate_any(0x20);
  ASSERT_TRUE(high);
  EXPECT_EQ(extender.linear(*high), platform::kExtendedMemory);
}

TEST_F(ExtenderFixture, RealModeInterruptPassesTheBlockAndTheCarryToTheCaller) {
  // Starts as the opposite of the expected value, so the test fails if the routine does not run.
  bool interrupts_in_routine = true;
  machine.install_interrupt(0x21, 0x0070, 0, "test DOS", [&](Registers& r) {
    interrupts_in_routine = machine.cpu().interrupts_enabled;
    // The routine sees the block's registers, not the caller's: EAX is 0x3D02 and not 0xCAFE.
    EXPECT_EQ(r.eax, 0x3D02u);
    EXPECT_EQ(r.ds, 0x1234);
    r.set_ax(2);  // file not found
    r.flags |= flag::kCarry | flag::kZero;
  });
  RealModeRegisters block = extender.register_block();
  block.set_eax(0x3D02);
  block.set_ds(0x1234);
  machine.cpu().interrupts_enabled = true;
  Registers caller;
  caller.eax = 0xCAFE;
  caller.flags = flag::kDirection;
  extender.real_mode_interrupt(0x21, caller);
  EXPECT_FALSE(interrupts_in_routine);
  EXPECT_TRUE(machine.cpu().interrupts_enabled);
  EXPECT_EQ(block.eax(), 2u);
  EXPECT_TRUE(block.flags() & flag::kCarry);
  EXPECT_EQ(caller.eax, 0xCAFEu);
  // The caller's own direction flag survives, while carry and zero are added from the routine. Its
  // general registers stay as they were.
  EXPECT_EQ(caller.flags, flag::kDirection | flag::kCarry | flag::kZero);
}

TEST_F(ExtenderFixture, RealToProtectedCallRunsTheRoutineAtTheProgramPointerWithTheCallersFlag) {
  const ProgramPointer service = 0x100;
  bool interrupts_in_routine = false;
  machine.routines().install(extender.linear(service), "service", [&](Registers& r) {
    interrupts_in_routine = machine.cpu().interrupts_enabled;
    // The routine can rely on a clear direction flag, so its string instructions run forwards.
    EXPECT_EQ(r.flags & flag::kDirection, 0);
    r.eax += 1;
    r.set_carry(true);
  });
  RealModeRegisters block = extender.register_block();
  block.set_eax(41);
  machine.cpu().interrupts_enabled = true;
  Registers real_mode;
  real_mode.edx = service;
  real_mode.esi = 7;
  machine.interrupt(kRealToProtectedVector, real_mode);
  EXPECT_TRUE(interrupts_in_routine);
  // The routine's EAX came from the block, 41, and its result goes back there. The real-mode
  // caller keeps its registers and gets just the carry.
  EXPECT_EQ(block.eax(), 42u);
  EXPECT_EQ(real_mode.edx, service);
  EXPECT_EQ(real_mode.esi, 7u);
  EXPECT_TRUE(real_mode.carry());
}

TEST_F(ExtenderFixture, ExitRestoresTheVectorsAndEndsWithZero) {
  EXPECT_NE(machine.vector(kRealToProtectedVector).first, 0);
  try {
    // Exit does not return; it ends the program by throwing ProgramExit with the status.
    extender.exit();
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status(), 0);
  }
  EXPECT_EQ(machine.vector(kRealToProtectedVector),
            std::make_pair(std::uint16_t{0}, std::uint16_t{0}));
  EXPECT_EQ(machine.vector(kCtrlBreakVector), std::make_pair(std::uint16_t{0}, std::uint16_t{0}));
}

TEST(ExtenderStartup, FailsWithAMessageWhenTheLayoutDoesNotFit) {
  platform::Machine machine{platform::MachineConfig{.extended_size = 0x1000}};
  // Each layout breaks one rule. This program base is not a multiple of 16, so no real-mode
  // segment can start there.
  EXPECT_THROW(Extender(machine, ExtenderLayout{.program_base = 0x10008, .low_begin = 0x20000}),
               StartupFailure);
  // Low memory would begin one byte past 0xA0000.
  EXPECT_THROW(Extender(machine, ExtenderLayout{.program_base = 0x10000, .low_begin = 0xA0001}),
               StartupFailure);
  // High memory would end 0x2000 bytes into extended memory, but the machine has 0x1000.
  EXPECT_THROW(Extender(machine, ExtenderLayout{.program_base = 0x10000,
                                                .low_begin = 0x20000,
                                                .high_limit = platform::kExtendedMemory + 0x2000}),
               StartupFailure);
}

}  // namespace
}  // namespace ruo::host
