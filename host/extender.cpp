/*
 * Checks the memory layout, hooks two interrupt vectors, hands out memory from a low and a high
 * region, and carries calls between protected and real mode. Calls into real mode go through
 * run_real_mode, which loads registers from the block in the program segment, runs the code and
 * stores the registers back; calls the other way load and store the same block. Whoever calls must
 * therefore fill the block first and collect the results before the next call. exit() puts the
 * vectors back and unwinds by exception.
 */
#include "host/extender.hpp"

namespace ruo::host {

namespace {

using platform::LinearAddress;
using platform::Registers;
namespace flag = platform::flag;

// Offsets in the firmware segment of the extender's two real-mode handlers.
constexpr std::uint16_t kCtrlBreakHandler = 0x0100;
constexpr std::uint16_t kRealToProtectedHandler = 0x0104;

// Lets only the arithmetic flags cross between modes: 0200h (interrupts on) combined with 0001h
// (carry) gives 0201h, and the receiver's interrupt and direction flags stay its own.
std::uint16_t with_arithmetic_of(std::uint16_t flags, std::uint16_t from) {
  return static_cast<std::uint16_t>((flags & ~flag::kArithmetic) | (from & flag::kArithmetic));
}

}  // namespace

Extender::Extender(platform::Machine& machine, const ExtenderLayout& layout)
    : machine_(machine),
      layout_(layout),
      block_(machine.memory(), layout.program_base + kRegisterBlockOffset),
      low_{layout.low_begin, layout.low_limit},
      high_{layout.high_begin, layout.high_limit} {
  // The layout checks come before any vector is touched, so a StartupFailure leaves the machine's
  // vectors as they were.
  if (layout.program_base % 16 != 0 || layout.program_base >= platform::kRealModeLimit) {
    throw StartupFailure("the program segment does not start on a paragraph below 1 MB");
  }
  // A low region that began inside the register block would let the allocator hand out the block's
  // own bytes. An empty region passes; begin above limit must not, as the free-byte subtraction
  // would wrap.
  if (layout.low_begin > layout.low_limit || layout.low_limit > platform::kConventionalEnd ||
      layout.low_begin < layout.program_base + kRegisterBlockOffset + RealModeRegisters::kSize) {
    throw StartupFailure("not enough conventional memory");
  }
  if (layout.high_begin > layout.high_limit || layout.high_limit > machine.memory().end() ||
      (layout.high_begin != layout.high_limit && layout.high_begin < platform::kExtendedMemory)) {
    throw StartupFailure("no extended memory block of the requested size");
  }

  // Saved before the installs below; afterwards these reads would return the extender's own
  // handlers and exit() would restore those.
  saved_ctrl_break_ = machine.vector(kCtrlBreakVector);
  saved_real_to_protected_ = machine.vector(kRealToProtectedVector);
  machine.install_interrupt(kCtrlBreakVector, platform::kFirmwareSegment, kCtrlBreakHandler,
                            "extender: Ctrl-Break (returns at once)", [](Registers&) {});
  // The handler holds `this`, so the Extender must outlive every use of the vector.
  machine.install_interrupt(kRealToProtectedVector, platform::kFirmwareSegment,
                            kRealToProtectedHandler, "extender: real-mode-to-protected-mode call",
                            [this](Registers& r) { real_to_protected_call(r); });
  // DOS set the disk transfer area to PSP:80h when it loaded the program.
  machine.dos().set_disk_transfer_area(layout.program_base + kDiskTransferAreaOffset);
  machine.cpu().interrupts_enabled = false;
}

std::optional<ProgramPointer> Extender::allocate(Region& region, std::uint32_t size) {
  // Compared with the room left rather than added to `next`, so a huge size cannot wrap. With
  // 1000h bytes left, 1000h fits and 1001h is refused. Sizes are not rounded, so a block starts
  // right where the previous one ended.
  if (size > region.limit - region.next) return std::nullopt;
  const ProgramPointer p = pointer(region.next);
  region.next += size;
  return p;
}

std::optional<ProgramPointer> Extender::allocate_low(std::uint32_t size) {
  return allocate(low_, size);
}

std::optional<ProgramPointer> Extender::allocate_high(std::uint32_t size) {
  return allocate(high_, size);
}

std::optional<ProgramPointer> Extender::allocate_any(std::uint32_t size) {
  // A size too big for what is left of the low region goes high and leaves the low region's free
  // bytes for smaller requests.
  if (auto p = allocate_low(size)) return p;
  return allocate_high(size);
}

void Extender::run_real_mode(Registers& caller, bool interrupts,
                             const std::function<void(Registers&)>& body) {
  Registers real_mode;
  block_.load_general(real_mode);
  real_mode.ds = block_.ds();
  real_mode.es = block_.es();
  real_mode.fs = block_.fs();
  real_mode.gs = block_.gs();
  // SS:SP comes from fixed constants, not from the block, and is not stored back afterwards.
  real_mode.ss = kRealModeStackSegment;
  real_mode.sp = kRealModeStackTop;
  // The direction flag is cleared whatever the block says, so string instructions run upwards; the
  // interrupt flag follows the argument, not the block.
  real_mode.flags =
      static_cast<std::uint16_t>((block_.flags() & ~(flag::kInterrupt | flag::kDirection)) |
                                 (interrupts ? flag::kInterrupt : 0));

  platform::Cpu& cpu = machine_.cpu();
  const bool caller_interrupts = cpu.interrupts_enabled;
  cpu.interrupts_enabled = interrupts;
  body(real_mode);
  cpu.interrupts_enabled = caller_interrupts;

  // The segment registers go back as well, so a caller can step DS from its last value, as the
  // direct file transfer does.
  block_.store_general(real_mode);
  block_.set_ds(real_mode.ds);
  block_.set_es(real_mode.es);
  block_.set_fs(real_mode.fs);
  block_.set_gs(real_mode.gs);
  block_.set_flags(real_mode.flags);
  // This is how DOS's carry reaches a caller that otherwise keeps its own registers.
  caller.flags = with_arithmetic_of(caller.flags, real_mode.flags);
}

void Extender::real_mode_interrupt(std::uint8_t vector, Registers& caller) {
  run_real_mode(caller, false, [&](Registers& r) { machine_.interrupt(vector, r); });
}

void Extender::real_mode_far_call(std::uint16_t segment, std::uint16_t offset, Registers& caller) {
  run_real_mode(caller, machine_.cpu().interrupts_enabled,
                [&](Registers& r) { machine_.call_far(segment, offset, r); });
}

void Extender::real_to_protected_call(Registers& real_mode) {
  Registers routine;
  block_.load_general(routine);
  routine.flags = static_cast<std::uint16_t>(
      machine_.cpu().interrupts_enabled ? flag::kInterrupt : 0);  // direction flag clear
  // The routine's address comes from the live real-mode EDX, while its registers come from the
  // block: EDX = 2000h with the program at 10000h calls linear 12000h.
  machine_.routines().call(linear(real_mode.edx), routine);
  block_.store_general(routine);
  block_.set_flags(routine.flags);
  real_mode.flags = with_arithmetic_of(real_mode.flags, routine.flags);
}

void Extender::exit() {
  machine_.set_vector(kCtrlBreakVector, saved_ctrl_break_.first, saved_ctrl_break_.second);
  machine_.set_vector(kRealToProtectedVector, saved_real_to_protected_.first,
                      saved_real_to_protected_.second);
  // Thrown last, so the vectors are already restored when unwinding starts.
  throw ProgramExit(0);
}

}  // namespace ruo::host
