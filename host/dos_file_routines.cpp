/*
 * Turns file operations on program pointers into DOS requests: an operation fills BX, CX and DS:DX
 * in the extender's register block, request() adds AX and raises the interrupt, and the answer is
 * read back from the same block. That block is shared state, so a value needed later must be taken
 * out before the next request overwrites it. read and write share one loop that hands DOS the
 * program's own memory or stages through low memory; copy stages both ways. set_up_transfer_buffer
 * has to succeed before a copy or a staged transfer, which abort otherwise.
 */
#include "host/dos_file_routines.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/dos.hpp"
#include "platform/dos_functions.hpp"

namespace ruo::host {

namespace {

namespace function = platform::dos_function;
namespace dos_seek = platform::dos_seek;

// The name field of the default disk transfer area, at PSP:80h.
constexpr ProgramPointer kFoundName = kDiskTransferAreaOffset + platform::dta::kName;
static_assert(kFoundName == 0x9E);

// Keeps the upper half of a 32-bit register when a 16-bit value goes in: 12345678h with ABCDh
// becomes 1234ABCDh.
std::uint32_t with_low16(std::uint32_t kept, std::uint16_t v) {
  return (kept & 0xFFFF0000u) | v;
}

}  // namespace

// A failed allocation leaves the pointer at 0, the value require_transfer_buffer tests for. A
// second successful call would reserve a further block, since the allocator takes nothing back.
bool DosFileRoutines::set_up_transfer_buffer() {
  const auto p = extender_.allocate_low(TransferBuffer::kSize);
  if (!p) return false;
  transfer_buffer_.pointer = *p;
  return true;
}

// `caller` starts fresh and serves only to bring CF out; DOS's other results stay in the block.
// BX, CX and DS:DX must be in place before the call.
bool DosFileRoutines::request(std::uint8_t function, std::uint8_t al) {
  set_ax(platform::dos_request(function, al));
  platform::Registers caller;
  extender_.real_mode_interrupt(platform::kDosVector, caller);
  return caller.carry();
}

DosResult DosFileRoutines::result(std::uint32_t value, bool carry) const {
  if (!carry) return {value, false};
  // The cause is that of DOS's latest failure, so a result has to be built before another request
  // can fail.
  return {value, true, extender_.machine().dos().last_failure().cause};
}

void DosFileRoutines::point_at(ProgramPointer p) {
  const platform::LinearAddress linear = extender_.linear(p);
  if (linear >= platform::kRealModeLimit) {
    std::fprintf(stderr, "DOS file routines: %08Xh lies beyond real-mode reach\n", linear);
    std::abort();
  }
  RealModeRegisters b = block();
  // Linear 12345h gives DS = 1234h, DX = 5. With the offset at most 15, even a direct request of
  // FFF0h bytes stays within its 64 KB segment.
  b.set_ds(static_cast<std::uint16_t>(linear / 16));
  set_dx(static_cast<std::uint16_t>(linear % 16));
}

bool DosFileRoutines::is_direct(ProgramPointer p, std::uint32_t count) const {
  // A destination of no bytes at exactly 1 MB ends within reach but has no real-mode address.
  const platform::LinearAddress linear = extender_.linear(p);
  // The sum is taken in 64 bits so that a huge count cannot wrap round to a small end address.
  // From FF000h, 1000h bytes end exactly at 1 MB and are direct; 1001h are staged.
  return linear < platform::kRealModeLimit &&
         std::uint64_t{linear} + count <= platform::kRealModeLimit;
}

void DosFileRoutines::set_ax(std::uint16_t v) {
  block().set_eax(with_low16(block().eax(), v));
}
void DosFileRoutines::set_bx(std::uint16_t v) {
  block().set_ebx(with_low16(block().ebx(), v));
}
void DosFileRoutines::set_cx(std::uint16_t v) {
  block().set_ecx(with_low16(block().ecx(), v));
}
void DosFileRoutines::set_dx(std::uint16_t v) {
  block().set_edx(with_low16(block().edx(), v));
}

void DosFileRoutines::require_transfer_buffer() const {
  if (transfer_buffer_.pointer == 0) {
    std::fprintf(stderr, "DOS file routines: used before the TransferBuffer was set up\n");
    std::abort();
  }
}

DosResult DosFileRoutines::open(ProgramPointer name) {
  point_at(name);
  const bool carry = request(function::kOpen, platform::dos_access::kRead);
  set_bx(ax());
  return result(ax(), carry);
}

DosResult DosFileRoutines::size() {
  const auto seek_by_zero = [&](std::uint8_t origin) {
    // DX comes back with the high half of the position, so the zero distance has to be set again
    // for each seek.
    set_cx(0);
    set_dx(0);
    return request(function::kSeek, origin);
  };
  // Seeking zero bytes from here moves nothing but reports the position, which must be saved
  // before the seek to the end replaces DX:AX. DX = 1 and AX = 2345h make 12345h.
  bool carry = seek_by_zero(dos_seek::kFromHere);
  const std::uint32_t position = std::uint32_t{dx()} << 16 | ax();
  carry |= seek_by_zero(dos_seek::kFromEnd);
  const std::uint32_t size = std::uint32_t{dx()} << 16 | ax();
  set_cx(static_cast<std::uint16_t>(position >> 16));
  set_dx(static_cast<std::uint16_t>(position));
  carry |= request(function::kSeek, dos_seek::kFromStart);
  return result(size, carry);
}

DosResult DosFileRoutines::read(ProgramPointer destination, std::uint32_t count) {
  return transfer(function::kRead, destination, count);
}

DosResult DosFileRoutines::close() {
  // BX is not cleared, so the block still names the closed handle until an open or create replaces
  // it.
  const bool carry = request(function::kClose);
  return result(ax(), carry);
}

DosResult DosFileRoutines::create(ProgramPointer name) {
  point_at(name);
  set_cx(kCreateAttribute);
  const bool carry = request(function::kCreate);
  set_bx(ax());
  return result(ax(), carry);
}

DosResult DosFileRoutines::remove(ProgramPointer name) {
  point_at(name);
  const bool carry = request(function::kDelete);
  return result(ax(), carry);
}

DosResult DosFileRoutines::seek(std::uint32_t offset, std::uint8_t mode) {
  set_cx(static_cast<std::uint16_t>(offset >> 16));
  set_dx(static_cast<std::uint16_t>(offset));
  const bool carry = request(function::kSeek, mode);
  // With the carry, AX is DOS's error code, so it is not joined with DX into a position.
  if (carry) return result(ax(), true);
  return {std::uint32_t{dx()} << 16 | ax(), false};
}

DosResult DosFileRoutines::write(ProgramPointer source, std::uint32_t count) {
  return transfer(function::kWrite, source, count);
}

DosResult DosFileRoutines::transfer(std::uint8_t dos_function, ProgramPointer at,
                                    std::uint32_t count) {
  const bool reading = dos_function == function::kRead;
  // The last request: a read that got no bytes (the end of the file), a write that put fewer bytes
  // than asked (DOS does so only when the disk is full).
  const auto last = [&](std::uint16_t moved, std::uint16_t asked) {
    return reading ? moved == 0 : moved < asked;
  };
  const bool direct = is_direct(at, count);
  if (!direct) require_transfer_buffer();
  const platform::LinearAddress staging = extender_.linear(transfer_buffer_.pointer);
  const std::uint32_t most = direct ? kDirectRequest : transfer_buffer_.size;
  platform::Memory& memory = extender_.machine().memory();
  point_at(direct ? at : transfer_buffer_.pointer);
  std::uint32_t total = 0;
  for (;;) {
    // Staged, 2800h bytes go as 1000h, 1000h and 800h. A count of 0 still sends one request with
    // CX = 0 before the loop ends.
    const auto chunk = static_cast<std::uint16_t>(std::min(count, most));
    if (!direct && !reading) memory.copy(staging, extender_.linear(at), chunk);
    set_cx(chunk);
    // The total covers the requests before this one, so the caller learns how much had moved when
    // the error came.
    if (request(dos_function)) return result(total, true);
    const std::uint16_t moved = ax();
    // Only the bytes DOS delivered are copied, so the program's memory after them keeps its
    // contents.
    if (!direct && reading) memory.copy(extender_.linear(at), staging, moved);
    total += moved;
    count -= moved;
    if (count == 0 || last(moved, chunk)) return {total, false};
    if (direct) {
      // DX stays and DS moves on: 18000h bytes from DS = 2000h go as FFF0h bytes at 2000h, then
      // 8010h at 2FFFh.
      RealModeRegisters b = block();
      b.set_ds(static_cast<std::uint16_t>(b.ds() + kDirectSegmentStep));
    } else {
      // DS:DX keeps pointing at the staging buffer; only the program's side advances.
      at += moved;
    }
  }
}

DosResult DosFileRoutines::copy(std::uint32_t count) {
  require_transfer_buffer();
  // All three handles are taken out first, because BX is switched between source and target in
  // every round.
  const std::uint16_t current = static_cast<std::uint16_t>(block().ebx());
  const auto from = static_cast<std::uint16_t>(block().esi());
  const auto to = static_cast<std::uint16_t>(block().edi());
  std::uint32_t total = 0;
  DosResult outcome{0, false};
  while (count > 0) {
    const auto chunk =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(count, transfer_buffer_.size));
    point_at(transfer_buffer_.pointer);
    set_bx(from);
    set_cx(chunk);
    if (request(function::kRead)) {
      outcome = result(total, true);
      break;
    }
    const std::uint16_t got = ax();
    // The source has ended before `count` ran out; this is no error, and the total tells how much
    // was copied.
    if (got == 0) break;
    set_bx(to);
    set_cx(got);
    if (request(function::kWrite)) {
      outcome = result(total, true);
      break;
    }
    const std::uint16_t put = ax();
    total += put;
    // `count` falls by the bytes read and `total` grows by the bytes written; they differ only on
    // a short write, which ends the loop.
    count -= std::min<std::uint32_t>(count, got);
    if (put < got) break;  // the disk is full
  }
  // Errors leave the loop by break rather than return, so that the current handle is put back on
  // those paths too.
  set_bx(current);
  if (!outcome.carry) outcome.value = total;
  return outcome;
}

DosResult DosFileRoutines::find(std::uint8_t function, std::uint16_t attributes,
                                ProgramPointer pattern, ProgramPointer destination) {
  point_at(pattern);
  set_cx(attributes);
  // A failed find returns before the copy, leaving `destination` untouched and DOS's error code as
  // the value.
  if (request(function)) return result(ax(), true);
  // The name is read where the extender's constructor placed the disk transfer area. The copy uses
  // linear addresses, so `destination` may lie above 1 MB, unlike `pattern`.
  extender_.machine().memory().copy(extender_.linear(destination), extender_.linear(kFoundName),
                                    platform::dta::kNameSize);
  return {ax(), false};
}

}  // namespace ruo::host
