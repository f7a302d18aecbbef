/*
 * Runs the unpacker against an emulated real-mode segment. load() writes the module's constants
 * into the segment and installs entry() as the routine at its entry offset; entry() then sets up
 * the segment's variables and stack, opens the archive and hands itself to extract_archive. The
 * seek, read, write and message requests all go through host_dos_call, which passes registers to
 * the host in a register block. File handles and the running CRC live in the segment at memory-map
 * offsets, so the requests find them there and load() must come before entry().
 */
#include "unpacker/module.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "unpacker/crc32.hpp"
#include "unpacker/crc_mismatch_report.hpp"
#include "unpacker/zip_walk.hpp"

namespace ruo::unpacker {

namespace {

using platform::Registers;

// The static_asserts in memory_map.hpp reserve exactly 12, 4, 19 and 8 bytes for this array and
// the three below, so a change of size here needs a change there.
constexpr std::array<std::uint8_t, 12> kArchiveNameBytes = {'t', 'a', 'r', 'n', 'v', 'i',
                                                            'k', '.', 'z', 'i', 'p', 0};
constexpr std::array<std::uint8_t, 4> kEndSignature = {0x50, 0x4B, 0x05, 0x06};
constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
// The mask for n bits is at index n - 1: 3 bits take kMasks[2] = 0x07.
constexpr std::array<std::uint8_t, 8> kMasks = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// A request whose buffer runs past the segment's end would have the host read or write the
// memory behind the segment. The module's callers keep their buffers inside; this is our own
// invariant, so a breach stops the program.
void require_inside_segment(std::uint16_t buffer, std::uint16_t count, const char* request) {
  // The sum is made in 32 bits because 16 would wrap: 0xF000 + 0x2000 would pass as 0x1000. A
  // buffer may end exactly at the segment's end, as the directory buffer does: 0xBAB3 + 17,741 =
  // 0x10000.
  if (std::uint32_t{buffer} + count > map::kSegmentSize) {
    std::fprintf(stderr,
                 "ruo: internal error: unpacker %s of %u bytes at %04Xh runs past its segment\n",
                 request, unsigned{count}, unsigned{buffer});
    std::abort();
  }
}

template <std::size_t N>
void store(Segment& segment, map::Offset at, const std::array<std::uint8_t, N>& bytes) {
  std::copy(bytes.begin(), bytes.end(), segment.bytes().begin() + at);
}

}  // namespace

Module::Module(platform::Machine& machine, std::uint16_t segment, std::uint32_t service_pointer)
    : machine_(machine), segment_(machine.memory(), segment), service_pointer_(service_pointer) {}

// Everything stored here lies below kClearedBegin, so the clearing in entry() leaves it intact for
// later entries.
void Module::load() {
  store(segment_, map::kArchiveName, kArchiveNameBytes);
  std::copy(kCrcMismatchReport.begin(), kCrcMismatchReport.end(),
            segment_.bytes().begin() + map::kCrcMismatchText);
  // The report array is copied by its size, so its end is marked here; print_message finds the
  // length by that zero.
  segment_.write8(static_cast<map::Offset>(map::kCrcMismatchText + kCrcMismatchReport.size()), 0);
  store(segment_, map::kSignaturePattern, kEndSignature);
  store(segment_, map::kCodeLengthOrder, kOrder);
  store(segment_, map::kBitMasks, kMasks);
  segment_.write16(map::kMessageHandle, host::kMessageHandle);
  // The routine captures `this`: the Module must stay at its address for as long as the routine
  // can be called.
  machine_.routines().install(platform::real_mode_linear(segment_.selector(), map::kEntry),
                              "unpacker: entry", [this](Registers& r) { entry(r); });
}

void Module::entry(Registers& registers) {
  segment_.write16(map::kHostStack, registers.sp);
  segment_.write16(map::kHostStack + 2, registers.ss);
  registers.ds = registers.es = segment_.selector();
  set_program_base(registers.eax);

  // This has to precede the writes of kDirectoryStart and kArchiveHandle, which lie in the cleared
  // range. It also sets the CRC register and last_fill_size to zero, while the host's SP and SS at
  // offset 0 are out of its reach.
  std::fill_n(segment_.bytes().begin() + map::kClearedBegin, map::kClearedSize, 0);

  registers.ss = segment_.selector();
  registers.sp = map::kStackTop;
  segment_.write16(map::kDirectoryStart, map::kStackTop);

  DosRegisters open{.ax = DosRegisters::function(dos_function::kOpen, platform::dos_access::kRead),
                    .dx = map::kArchiveName};
  host_dos_call(open);
  segment_.write16(map::kArchiveHandle, open.ax);

  extract_archive(*this);

  registers.sp = segment_.read16(map::kHostStack);
  registers.ss = segment_.read16(map::kHostStack + 2);
}

// `request` goes both ways: its six registers are sent to the host and then overwritten with the
// results.
void Module::host_dos_call(DosRegisters& request) {
  if (block_segment_ == 0) {
    // Segment 0 would put the register block over the interrupt vector table.
    std::fprintf(stderr, "ruo: internal error: unpacker request made before its entry ran\n");
    std::abort();
  }
  using Block = host::RealModeRegisters;
  Block block(machine_.memory(),
              platform::real_mode_linear(block_segment_, host::kRegisterBlockOffset));
  const auto low = [](std::uint32_t kept, std::uint16_t v) { return (kept & 0xFFFF0000u) | v; };
  // EAX and EBX carry the segment's selector in their upper halves: selector 0x2000 with AX 0x3F00
  // gives 0x20003F00. The other four keep the upper half already in the block.
  block.set_eax(std::uint32_t{segment_.selector()} << 16 | request.ax);
  block.set_ebx(std::uint32_t{segment_.selector()} << 16 | request.bx);
  block.set_ecx(low(block.ecx(), request.cx));
  block.set_edx(low(block.edx(), request.dx));
  block.set_esi(low(block.esi(), request.si));
  block.set_edi(low(block.edi(), request.di));

  Registers real_mode;
  real_mode.ds = real_mode.es = segment_.selector();
  real_mode.edx = service_pointer_;
  machine_.interrupt(host::kRealToProtectedVector, real_mode);

  // The results are taken from the block, not from `real_mode`, which only carries the service
  // pointer and segment registers into the interrupt.
  request.ax = static_cast<std::uint16_t>(block.eax());
  request.bx = static_cast<std::uint16_t>(block.ebx());
  request.cx = static_cast<std::uint16_t>(block.ecx());
  request.dx = static_cast<std::uint16_t>(block.edx());
  request.si = static_cast<std::uint16_t>(block.esi());
  request.di = static_cast<std::uint16_t>(block.edi());
}

// The offset travels as CX:DX, so 0x00012345 is sent as CX = 1 and DX = 0x2345.
void Module::archive_seek(std::uint32_t offset) {
  DosRegisters r{.ax = DosRegisters::function(dos_function::kSeek, platform::dos_seek::kFromStart),
                 .bx = segment_.read16(map::kArchiveHandle),
                 .cx = static_cast<std::uint16_t>(offset >> 16),
                 .dx = static_cast<std::uint16_t>(offset)};
  host_dos_call(r);
}

std::uint16_t Module::archive_read(std::uint16_t buffer, std::uint16_t count) {
  require_inside_segment(buffer, count, "read");
  DosRegisters r{.ax = DosRegisters::function(dos_function::kRead),
                 .bx = segment_.read16(map::kArchiveHandle),
                 .cx = count,
                 .dx = buffer};
  host_dos_call(r);
  return r.ax;
}

void Module::output_write(std::uint16_t buffer, std::uint16_t count) {
  require_inside_segment(buffer, count, "write");
  DosRegisters r{.ax = DosRegisters::function(dos_function::kWrite),
                 .bx = segment_.read16(map::kOutputHandle),
                 .cx = count,
                 .dx = buffer};
  host_dos_call(r);
  // The CRC continues from the stored register, so successive window flushes add up to one
  // checksum. Bytes sent by print_message bypass this and stay out of it.
  const std::uint32_t crc =
      Crc32::update(segment_.read32(map::kCrcRegister), segment_.bytes().subspan(buffer, count));
  segment_.write32(map::kCrcRegister, crc);
}

void Module::print_message(std::uint16_t text) {
  DosRegisters r{.ax = DosRegisters::function(dos_function::kWrite),
                 .bx = segment_.read16(map::kMessageHandle),
                 .cx = string_length(text),
                 .dx = text};
  host_dos_call(r);
}

std::uint16_t Module::string_length(std::uint16_t text) const {
  std::uint16_t n = 0;
  // The offset wraps at the segment's end. The test against 0xFFFF ends the search when no zero
  // exists; without it `n` would wrap to 0 and the loop would not stop.
  while (segment_.read8(static_cast<std::uint16_t>(text + n)) != 0 && n != 0xFFFF)
    ++n;
  return n;
}

// The zero is copied before the return, so the destination is terminated too; with no zero in the
// source the copy stops after 65,536 bytes.
void Module::string_copy(std::uint16_t destination, std::uint16_t source) {
  // One byte at a time in increasing order, so a copy onto a later part of itself works forward.
  for (std::uint32_t i = 0; i < map::kSegmentSize; ++i) {
    const std::uint8_t byte = segment_.read8(static_cast<std::uint16_t>(source + i));
    segment_.write8(static_cast<std::uint16_t>(destination + i), byte);
    if (byte == 0) return;
  }
}

// The first byte copied replaces the destination's zero. A non-empty string must therefore not be
// appended to itself: its end mark would be gone before the copy reached it.
void Module::string_append(std::uint16_t destination, std::uint16_t source) {
  string_copy(static_cast<std::uint16_t>(destination + string_length(destination)), source);
}

}  // namespace ruo::unpacker
