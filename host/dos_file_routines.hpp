// The DOS file routines: the protected-mode program's way to DOS files.
//
// Every request goes to DOS (INT 21h) through the extender's real-mode interrupt service, with its
// registers in the RealModeRegisters block. The routines turn program pointers into the real-mode
// addresses DOS needs, and stage data through the low-memory TransferBuffer where the program's
// own buffer lies beyond real-mode reach (at or above 1 MB).
//
// The current handle is the BX field of the block and nothing else: open and create put the new
// handle there; size, read, write, seek and close use what is there. So the routines work on one
// file at a time, and a real-mode call between them that changes BX in the block changes the
// current handle.
#pragma once

#include <cstdint>
#include <string>

#include "host/extender.hpp"

namespace ruo::host {

struct TransferBuffer {
  // 4,096 bytes: one DOS request's worth of staged data; a multiple of the 16-byte paragraph.
  static constexpr std::uint16_t kSize = 0x1000;
  ProgramPointer pointer = 0;  // 0 until the set-up has run
  std::uint16_t size = kSize;
};

// What a routine hands back: its EAX and its carry (set: DOS refused or reported an error), and
// with the carry the host's cause of the error in words ("No such file or directory"). Results
// compare by value and carry: the cause explains a result, it does not make it another.
struct DosResult {
  std::uint32_t value = 0;
  bool carry = false;
  std::string cause{};
  friend bool operator==(const DosResult& a, const DosResult& b) {
    return a.value == b.value && a.carry == b.carry;
  }
};

class DosFileRoutines {
 public:
  // The most one direct request moves: 0xFFF0, the largest multiple of 16 that fits a 16-bit
  // count, so that the next destination is DS + 0xFFF with the same offset.
  static constexpr std::uint16_t kDirectRequest = 0xFFF0;
  static constexpr std::uint16_t kDirectSegmentStep = kDirectRequest / 16;
  static_assert(kDirectSegmentStep == 0xFFF);
  // The attribute create gives its file: archive.
  static constexpr std::uint16_t kCreateAttribute = 0x20;

  explicit DosFileRoutines(Extender& extender) : extender_(extender) {}

  // Asks the low-memory allocator for the TransferBuffer. False when the bytes cannot be had.
  [[nodiscard]] bool set_up_transfer_buffer();
  const TransferBuffer& transfer_buffer() const { return transfer_buffer_; }

  // Opens the zero-terminated name at `name` (below 1 MB) for reading; the handle (or, with the
  // carry, DOS's error code) becomes the current handle.
  DosResult open(ProgramPointer name);
  // The current file's size; its position stays where it was. The carry is set when a seek
  // failed (a file too large for a 32-bit position).
  DosResult size();
  // Reads `count` bytes into `destination`: directly when the destination ends at or below 1 MB,
  // else staged through the TransferBuffer. The bytes read; the carry on the first DOS error.
  DosResult read(ProgramPointer destination, std::uint32_t count);
  DosResult close();

  // Creates (or empties) the named file with the archive attribute; the handle becomes current.
  DosResult create(ProgramPointer name);
  DosResult remove(ProgramPointer name);
  // Moves the current file's position by `offset` from the start (mode 0), the position (1) or
  // the end (2); the new position.
  DosResult seek(std::uint32_t offset, std::uint8_t mode);
  // The mirror of read: writes `count` bytes from `source`, directly or staged by the same rule;
  // it stops at the first request that writes fewer bytes than asked (the disk is full).
  DosResult write(ProgramPointer source, std::uint32_t count);
  // Moves `count` bytes from the handle in the block's SI field to the handle in its DI field
  // through the TransferBuffer; the bytes written. The current handle is as it was.
  DosResult copy(std::uint32_t count);
  // Find first (function 4Eh) or next (4Fh) of the pattern at `pattern` with the attributes;
  // copies the 13-byte name found from the disk transfer area at PSP:9Eh to `destination`.
  DosResult find(std::uint8_t function, std::uint16_t attributes, ProgramPointer pattern,
                 ProgramPointer destination);

 private:
  // One INT 21h of `function` (AL := `al`) with the rest of the block as it stands; the carry
  // that comes back.
  bool request(std::uint8_t function, std::uint8_t al = 0);
  // Reads (function 3Fh) into or writes (40h) from `at`: directly when the bytes end at or below
  // 1 MB, else staged through the TransferBuffer.
  DosResult transfer(std::uint8_t dos_function, ProgramPointer at, std::uint32_t count);
  // A result of `value`; with the carry, DOS's cause of the failure.
  DosResult result(std::uint32_t value, bool carry) const;
  // DS and DX of the block := the real-mode address of a program pointer below 1 MB.
  void point_at(ProgramPointer p);
  bool is_direct(ProgramPointer p, std::uint32_t count) const;
  void set_ax(std::uint16_t v);
  void set_bx(std::uint16_t v);
  void set_cx(std::uint16_t v);
  void set_dx(std::uint16_t v);
  std::uint16_t ax() const { return static_cast<std::uint16_t>(block().eax()); }
  std::uint16_t dx() const { return static_cast<std::uint16_t>(block().edx()); }
  RealModeRegisters block() const { return extender_.register_block(); }
  void require_transfer_buffer() const;

  Extender& extender_;
  TransferBuffer transfer_buffer_;
};

}  // namespace ruo::host
