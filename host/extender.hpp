// The 32-bit extender's services, as the program relies on them.
//
// The program segment starts at `program_base` (a paragraph below 1 MB); a program pointer p is
// linear address p + program_base. The extender owns two memory regions with bump allocators,
// the register block RealModeRegisters at offset C4h of the program segment, and three ways to
// reach real-mode code: a real-mode interrupt, a real-mode far call, and the opposite direction,
// the real-mode-to-protected-mode call that real-mode code makes with INT 32h.
//
// One register block serves every call: the services are not re-entrant.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/real_mode_registers.hpp"
#include "platform/machine.hpp"

namespace ruo::host {

using ProgramPointer = std::uint32_t;

inline constexpr std::uint32_t kRegisterBlockOffset = 0xC4;
// DOS's default disk transfer area, PSP:80h, where find puts what it found. The 43 bytes a find
// writes there end before the register block.
inline constexpr std::uint32_t kDiskTransferAreaOffset = 0x80;
static_assert(kDiskTransferAreaOffset + platform::dta::kResultSize <= kRegisterBlockOffset);
// The real-mode interrupt through which real-mode code calls a protected-mode routine.
inline constexpr std::uint8_t kRealToProtectedVector = 0x32;
inline constexpr std::uint8_t kCtrlBreakVector = 0x1B;

// Where the extender keeps its real-mode stack for the calls it makes into real mode: the
// paragraphs just below the usual program base.
inline constexpr std::uint16_t kRealModeStackSegment = 0x0F00;
inline constexpr std::uint16_t kRealModeStackTop = 0x1000;

struct ExtenderLayout {
  platform::LinearAddress program_base = 0x10000;
  // The low region, [low_begin, low_limit), conventional memory after the program's image.
  platform::LinearAddress low_begin = 0;
  platform::LinearAddress low_limit = platform::kConventionalEnd;
  // The high region, the extended-memory block; may be empty.
  platform::LinearAddress high_begin = platform::kExtendedMemory;
  platform::LinearAddress high_limit = platform::kExtendedMemory;
};

// A start-up failure, before the program driver runs. what() is the extender's message.
class StartupFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by the exit to unwind to main, which ends the process with the status.
class ProgramExit {
 public:
  explicit ProgramExit(int status) : status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class Extender {
 public:
  // Start-up: checks the layout against the machine, installs the Ctrl-Break vector (returns at
  // once) and the real-mode-to-protected-mode vector, and enters the program's state: interrupts
  // disabled. Throws StartupFailure.
  Extender(platform::Machine& machine, const ExtenderLayout& layout);
  Extender(const Extender&) = delete;
  Extender& operator=(const Extender&) = delete;

  platform::Machine& machine() { return machine_; }
  std::uint32_t program_base() const { return layout_.program_base; }
  platform::LinearAddress linear(ProgramPointer p) const { return p + layout_.program_base; }
  ProgramPointer pointer(platform::LinearAddress a) const { return a - layout_.program_base; }
  RealModeRegisters register_block() const { return block_; }

  // Bump allocators. On success the program pointer of `size` bytes; a block that ends exactly at
  // the region's limit fits. On failure nothing is reserved.
  std::optional<ProgramPointer> allocate_low(std::uint32_t size);
  std::optional<ProgramPointer> allocate_high(std::uint32_t size);
  std::optional<ProgramPointer> allocate_any(std::uint32_t size);  // low, else high

  // The free bytes left in each region.
  std::uint32_t low_free() const { return low_.limit - low_.next; }
  std::uint32_t high_free() const { return high_.limit - high_.next; }

  // Real-mode interrupt: runs `vector` with interrupts disabled and EAX-EBP, DS, ES, FS, GS from
  // the block, then stores them and the flags in the block. `caller` keeps its registers and
  // other flags and receives the routine's CF, PF, AF, ZF, SF and OF.
  void real_mode_interrupt(std::uint8_t vector, platform::Registers& caller);
  // Real-mode far call to segment:offset, the same but with the caller's interrupt flag.
  void real_mode_far_call(std::uint16_t segment, std::uint16_t offset, platform::Registers& caller);

  // The exit: restores vectors 1Bh and 32h and ends the program with exit code 0.
  [[noreturn]] void exit();

 private:
  struct Region {
    platform::LinearAddress next;
    platform::LinearAddress limit;
  };

  std::optional<ProgramPointer> allocate(Region& region, std::uint32_t size);
  void run_real_mode(platform::Registers& caller, bool interrupts,
                     const std::function<void(platform::Registers&)>& body);
  // INT 32h from real mode: real-mode EDX is the program pointer of the routine.
  void real_to_protected_call(platform::Registers& real_mode);

  platform::Machine& machine_;
  ExtenderLayout layout_;
  RealModeRegisters block_;
  Region low_;
  Region high_;
  std::pair<std::uint16_t, std::uint16_t> saved_ctrl_break_;
  std::pair<std::uint16_t, std::uint16_t> saved_real_to_protected_;
};

}  // namespace ruo::host
