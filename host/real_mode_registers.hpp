// RealModeRegisters: the 50-byte register block at offset C4h of the program segment, through
// which every real-mode interrupt, real-mode far call and real-mode-to-protected-mode call passes
// its registers. It is laid out as the DPMI real-mode call structure. This class is a view over
// those bytes in the hosted PC's memory, not a copy: real-mode code writes the same bytes through
// its own segment. A field keeps what the last call left in it.
#pragma once

#include <cstdint>

#include "platform/memory.hpp"
#include "platform/registers.hpp"

namespace ruo::host {

class RealModeRegisters {
 public:
  // Field offsets within the block.
  static constexpr std::uint32_t kEdi = 0x00;
  static constexpr std::uint32_t kEsi = 0x04;
  static constexpr std::uint32_t kEbp = 0x08;
  static constexpr std::uint32_t kReserved = 0x0C;
  static constexpr std::uint32_t kEbx = 0x10;
  static constexpr std::uint32_t kEdx = 0x14;
  static constexpr std::uint32_t kEcx = 0x18;
  static constexpr std::uint32_t kEax = 0x1C;
  static constexpr std::uint32_t kFlags = 0x20;
  static constexpr std::uint32_t kEs = 0x22;
  static constexpr std::uint32_t kDs = 0x24;
  static constexpr std::uint32_t kFs = 0x26;
  static constexpr std::uint32_t kGs = 0x28;
  static constexpr std::uint32_t kIp = 0x2A;
  static constexpr std::uint32_t kCs = 0x2C;
  static constexpr std::uint32_t kSp = 0x2E;
  static constexpr std::uint32_t kSs = 0x30;
  static constexpr std::uint32_t kSize = 0x32;
  static_assert(kSs + 2 == kSize, "seven double words, a reserved one, then ten words");

  RealModeRegisters(platform::Memory& memory, platform::LinearAddress address)
      : memory_(&memory), address_(address) {}

  platform::LinearAddress address() const { return address_; }

  std::uint32_t edi() const { return get32(kEdi); }
  std::uint32_t esi() const { return get32(kEsi); }
  std::uint32_t ebp() const { return get32(kEbp); }
  std::uint32_t ebx() const { return get32(kEbx); }
  std::uint32_t edx() const { return get32(kEdx); }
  std::uint32_t ecx() const { return get32(kEcx); }
  std::uint32_t eax() const { return get32(kEax); }
  std::uint16_t flags() const { return get16(kFlags); }
  std::uint16_t es() const { return get16(kEs); }
  std::uint16_t ds() const { return get16(kDs); }
  std::uint16_t fs() const { return get16(kFs); }
  std::uint16_t gs() const { return get16(kGs); }
  std::uint16_t ip() const { return get16(kIp); }
  std::uint16_t cs() const { return get16(kCs); }
  std::uint16_t sp() const { return get16(kSp); }
  std::uint16_t ss() const { return get16(kSs); }

  void set_edi(std::uint32_t v) { put32(kEdi, v); }
  void set_esi(std::uint32_t v) { put32(kEsi, v); }
  void set_ebp(std::uint32_t v) { put32(kEbp, v); }
  void set_ebx(std::uint32_t v) { put32(kEbx, v); }
  void set_edx(std::uint32_t v) { put32(kEdx, v); }
  void set_ecx(std::uint32_t v) { put32(kEcx, v); }
  void set_eax(std::uint32_t v) { put32(kEax, v); }
  void set_flags(std::uint16_t v) { put16(kFlags, v); }
  void set_es(std::uint16_t v) { put16(kEs, v); }
  void set_ds(std::uint16_t v) { put16(kDs, v); }
  void set_fs(std::uint16_t v) { put16(kFs, v); }
  void set_gs(std::uint16_t v) { put16(kGs, v); }
  void set_ip(std::uint16_t v) { put16(kIp, v); }
  void set_cs(std::uint16_t v) { put16(kCs, v); }
  void set_sp(std::uint16_t v) { put16(kSp, v); }
  void set_ss(std::uint16_t v) { put16(kSs, v); }

  // The seven general registers as one set (EAX to EBP), the rest of `into` untouched.
  void load_general(platform::Registers& into) const;
  void store_general(const platform::Registers& from);

 private:
  std::uint32_t get32(std::uint32_t field) const { return memory_->read32(address_ + field); }
  std::uint16_t get16(std::uint32_t field) const { return memory_->read16(address_ + field); }
  void put32(std::uint32_t field, std::uint32_t v) { memory_->write32(address_ + field, v); }
  void put16(std::uint32_t field, std::uint16_t v) { memory_->write16(address_ + field, v); }

  platform::Memory* memory_;
  platform::LinearAddress address_;
};

}  // namespace ruo::host
