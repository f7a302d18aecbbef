#include "platform/memory.hpp"

#include <sys/mman.h>
#ifdef __EMSCRIPTEN__
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <new>

namespace ruo::platform {

namespace {

std::string hex_address(LinearAddress a) {
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", a);
  return text;
}

#ifdef __EMSCRIPTEN__
// In the browser mmap takes its memory from the heap and fills it with zeros, which makes every
// page of the hosted PC's 65 MB resident at once. Memory fresh from sbrk is zero without being
// written (the heap grows zeroed, and nothing hands memory back to sbrk), so the first block
// comes from there, and only the pages the program uses become resident. The block is kept for
// the next Memory of its size (the next run), which zeroes what the last one wrote, below its
// written_end(): zeroing the rest would make all of it resident for nothing.
struct KeptBlock {
  std::uint8_t* base = nullptr;
  std::uint64_t size = 0;
  bool in_use = false;
  LinearAddress written_end = 0;  // of the last Memory that had it
};
KeptBlock g_kept;

std::uint8_t* take_kept_block(std::uint64_t size) {
  if (g_kept.in_use) return nullptr;
  if (g_kept.base == nullptr) {
    void* p = sbrk(static_cast<intptr_t>(size));
    if (p == reinterpret_cast<void*>(-1)) return nullptr;
    g_kept = {static_cast<std::uint8_t*>(p), size, true};
    return g_kept.base;
  }
  if (g_kept.size != size) return nullptr;
  std::memset(g_kept.base, 0, g_kept.written_end);
  g_kept.in_use = true;
  return g_kept.base;
}
#endif

}  // namespace

ProcessorFault::ProcessorFault(const std::string& what, LinearAddress address)
    : std::runtime_error("processor fault: " + what + " at linear address " + hex_address(address)),
      address_(address) {}

Memory::Memory(std::uint32_t extended_size) {
  const std::uint64_t total = std::uint64_t{kExtendedMemory} + extended_size;
  if (total > 0xFFFFFFFFu) throw std::invalid_argument("extended memory does not fit 4 GB");
  end_ = static_cast<LinearAddress>(total);
#ifdef __EMSCRIPTEN__
  base_ = take_kept_block(total);
  if (base_ != nullptr) return;
#endif
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<std::uint8_t*>(p);
  end_ = static_cast<LinearAddress>(total);
}

Memory::~Memory() {
#ifdef __EMSCRIPTEN__
  if (base_ == g_kept.base) {
    g_kept.in_use = false;
    g_kept.written_end = written_end_;
    return;
  }
#endif
  munmap(base_, end_);
}

std::uint8_t* Memory::checked(LinearAddress a, std::uint32_t count) const {
  if (std::uint64_t{a} + count > end_) {
    throw ProcessorFault(
        count <= 1 ? "memory access" : "memory access of " + std::to_string(count) + " bytes", a);
  }
  return base_ + a;
}

std::uint16_t Memory::read16(LinearAddress a) const {
  const std::uint8_t* p = checked(a, 2);
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Memory::read32(LinearAddress a) const {
  const std::uint8_t* p = checked(a, 4);
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void Memory::write16(LinearAddress a, std::uint16_t v) {
  std::uint8_t* p = checked(a, 2);
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  note_write(a, 2);
}

void Memory::write32(LinearAddress a, std::uint32_t v) {
  std::uint8_t* p = checked(a, 4);
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  note_write(a, 4);
}

std::span<std::uint8_t> Memory::bytes(LinearAddress a, std::uint32_t count) {
  std::uint8_t* p = checked(a, count);
  if (count != 0) note_write(a, count);
  return {p, count};
}

std::span<const std::uint8_t> Memory::bytes(LinearAddress a, std::uint32_t count) const {
  return {checked(a, count), count};
}

void Memory::copy(LinearAddress destination, LinearAddress source, std::uint32_t count) {
  std::uint8_t* d = checked(destination, count);
  const std::uint8_t* s = checked(source, count);
  if (count == 0) return;
  std::memmove(d, s, count);
  note_write(destination, count);
}

void Memory::fill(LinearAddress a, std::uint32_t count, std::uint8_t value) {
  std::uint8_t* p = checked(a, count);
  if (count == 0) return;
  std::memset(p, value, count);
  note_write(a, count);
}

}  // namespace ruo::platform
