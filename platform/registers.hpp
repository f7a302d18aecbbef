// The processor's register set as routines of the hosted PC see it.
//
// A routine at an address (a real-mode interrupt handler, a far-call target, a protected-mode
// routine called near) receives one Registers and changes it in place. Real-mode routines also
// see the segment registers; protected-mode routines ignore them.
#pragma once

#include <cstdint>

namespace ruo::platform {

namespace flag {
inline constexpr std::uint16_t kCarry = 0x0001;
inline constexpr std::uint16_t kParity = 0x0004;
inline constexpr std::uint16_t kAuxiliary = 0x0010;
inline constexpr std::uint16_t kZero = 0x0040;
inline constexpr std::uint16_t kSign = 0x0080;
inline constexpr std::uint16_t kInterrupt = 0x0200;
inline constexpr std::uint16_t kDirection = 0x0400;
inline constexpr std::uint16_t kOverflow = 0x0800;
// The flags that a called routine hands back to its caller through the extender's services.
inline constexpr std::uint16_t kArithmetic =
    kCarry | kParity | kAuxiliary | kZero | kSign | kOverflow;
}  // namespace flag

struct Registers {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
  std::uint16_t flags = 0;
  std::uint16_t ds = 0, es = 0, fs = 0, gs = 0, ss = 0, sp = 0;

  std::uint16_t ax() const { return low16(eax); }
  std::uint16_t bx() const { return low16(ebx); }
  std::uint16_t cx() const { return low16(ecx); }
  std::uint16_t dx() const { return low16(edx); }
  std::uint16_t si() const { return low16(esi); }
  std::uint16_t di() const { return low16(edi); }
  std::uint8_t ah() const { return static_cast<std::uint8_t>(eax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(eax); }

  void set_ax(std::uint16_t v) { set_low16(eax, v); }
  void set_bx(std::uint16_t v) { set_low16(ebx, v); }
  void set_cx(std::uint16_t v) { set_low16(ecx, v); }
  void set_dx(std::uint16_t v) { set_low16(edx, v); }

  bool carry() const { return (flags & flag::kCarry) != 0; }
  void set_carry(bool on) { flags = on ? flags | flag::kCarry : flags & ~flag::kCarry; }

  friend bool operator==(const Registers&, const Registers&) = default;

 private:
  static std::uint16_t low16(std::uint32_t r) { return static_cast<std::uint16_t>(r); }
  static void set_low16(std::uint32_t& r, std::uint16_t v) { r = (r & 0xFFFF0000u) | v; }
};

}  // namespace ruo::platform
