// The hosted PC's linear memory: one address space from 0 to the end of extended memory.
//
//   00000h-9FFFFh  conventional memory (the interrupt vector table at 0, programs above it)
//   A0000h-AFFFFh  VGA screen memory
//   B0000h-10FFFFh upper memory and the high memory area: backed, unused by the program
//   110000h-...    extended memory
//
// The whole range is reserved with one mmap, so untouched pages cost nothing. Every access is
// checked; one outside the backed range is a ProcessorFault naming the address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace ruo::platform {

using LinearAddress = std::uint32_t;

inline constexpr LinearAddress kConventionalEnd = 0xA0000;
inline constexpr LinearAddress kVgaMemory = 0xA0000;
inline constexpr std::uint32_t kVgaMemorySize = 0x10000;
inline constexpr LinearAddress kRealModeLimit = 0x100000;  // first byte above real-mode reach
inline constexpr LinearAddress kExtendedMemory = 0x110000;
inline constexpr std::uint32_t kDefaultExtendedSize = 64u << 20;

// An access outside the backed memory, or a jump to an address that holds no routine.
class ProcessorFault : public std::runtime_error {
 public:
  ProcessorFault(const std::string& what, LinearAddress address);
  LinearAddress address() const { return address_; }

 private:
  LinearAddress address_;
};

class Memory {
 public:
  explicit Memory(std::uint32_t extended_size = kDefaultExtendedSize);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // One past the last backed linear address.
  LinearAddress end() const { return end_; }
  std::uint32_t extended_size() const { return end_ - kExtendedMemory; }

  std::uint8_t read8(LinearAddress a) const { return *checked(a, 1); }
  std::uint16_t read16(LinearAddress a) const;
  std::uint32_t read32(LinearAddress a) const;
  void write8(LinearAddress a, std::uint8_t v) {
    *checked(a, 1) = v;
    note_write(a, 1);
  }
  void write16(LinearAddress a, std::uint16_t v);
  void write32(LinearAddress a, std::uint32_t v);

  // A checked view of count bytes from a; count 0 is allowed at any address up to end(). The
  // writable view counts as a write to its bytes when it is taken: write through it before the
  // next retrace, and take a new one for later writes.
  std::span<std::uint8_t> bytes(LinearAddress a, std::uint32_t count);
  std::span<const std::uint8_t> bytes(LinearAddress a, std::uint32_t count) const;

  // Moves count bytes as memmove does.
  void copy(LinearAddress destination, LinearAddress source, std::uint32_t count);
  void fill(LinearAddress a, std::uint32_t count, std::uint8_t value);

  // Counts the writes (and writable views) that have touched the screen memory, A0000h-AFFFFh,
  // whatever they wrote: while it stands still the screen is as it was.
  std::uint64_t screen_writes() const { return screen_writes_; }
  // One past the highest byte written (or opened to writing by a view) so far; 0 before the
  // first write. Above it every byte is as it came, zero.
  LinearAddress written_end() const { return written_end_; }

 private:
  std::uint8_t* checked(LinearAddress a, std::uint32_t count) const;
  void note_write(LinearAddress a, std::uint32_t count) {
    if (a < kVgaMemory + kVgaMemorySize && std::uint64_t{a} + count > kVgaMemory) ++screen_writes_;
    if (a + count > written_end_) written_end_ = a + count;  // checked: a + count <= end_
  }

  std::uint8_t* base_ = nullptr;
  LinearAddress end_ = 0;
  std::uint64_t screen_writes_ = 0;
  LinearAddress written_end_ = 0;
};

// Real-mode address arithmetic: linear = segment * 16 + offset.
constexpr LinearAddress real_mode_linear(std::uint16_t segment, std::uint16_t offset) {
  return static_cast<LinearAddress>(segment) * 16u + offset;
}

}  // namespace ruo::platform
