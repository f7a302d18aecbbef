// The unpacker module: a real-mode program in one 64 KB segment that reads a ZIP archive and
// writes its members through DOS requests. It is written as an ordinary DOS program; every
// request leaves through one gate, host_dos_call, which fills the host's RealModeRegisters block
// and has the extender call the host's file service in protected mode (INT 32h from real mode).
//
// This class is the module's frame: the entry, the gate, the operations through which the ZIP
// walk and the inflater reach the archive, the output file and the message channel, and the
// string operations. All state the module shares lives in its segment (memory_map.hpp).
#pragma once

#include <cstdint>

#include "host/extender.hpp"
#include "platform/dos_functions.hpp"
#include "platform/machine.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker/segment.hpp"

namespace ruo::unpacker {

namespace dos_function = platform::dos_function;

// The registers of a DOS request as the module loads them for INT 21h.
struct DosRegisters {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;

  static constexpr std::uint16_t function(std::uint8_t ah, std::uint8_t al = 0) {
    return platform::dos_request(ah, al);
  }
  friend bool operator==(const DosRegisters&, const DosRegisters&) = default;
};

class Module {
 public:
  // `segment` is the paragraph at which the module lies; `service_pointer` the program pointer of
  // the host's file service, a constant of the program.
  Module(platform::Machine& machine, std::uint16_t segment, std::uint32_t service_pointer);
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the bytes stored with the module (the archive name, the constants, the message handle)
  // into its segment and registers the entry at segment:4.
  void load();

  // The entry, reached by a far call with EAX = program_base. Returns by the far return, with the
  // host's SS:SP as they were at the call.
  void entry(platform::Registers& registers);

  Segment& segment() { return segment_; }
  const Segment& segment() const { return segment_; }
  platform::Machine& machine() { return machine_; }

  // Where the gate finds RealModeRegisters: at the block's offset of the program segment that
  // starts at program_base. The entry sets it from EAX; code that runs one of the module's
  // operations on its own (tests, tools) sets it here.
  void set_program_base(std::uint32_t program_base) {
    block_segment_ = static_cast<std::uint16_t>(program_base / 16);
  }

  // The gate: fills RealModeRegisters from the request (EAX = DS:AX, EBX = ES:BX, the low words
  // of ECX, EDX, ESI, EDI), calls the host's service and reloads AX, BX, CX, DX, SI and DI.
  void host_dos_call(DosRegisters& request);

  // Seek to `offset` from the archive's start; the position that comes back is not used.
  void archive_seek(std::uint32_t offset);
  // Read up to `count` bytes at the archive's position into the buffer; the bytes read.
  std::uint16_t archive_read(std::uint16_t buffer, std::uint16_t count);
  // Write to the output file and run the same bytes through the CRC register.
  void output_write(std::uint16_t buffer, std::uint16_t count);
  // Write a zero-terminated string, without its zero, to the message channel.
  void print_message(std::uint16_t text);

  std::uint16_t string_length(std::uint16_t text) const;
  void string_copy(std::uint16_t destination, std::uint16_t source);
  void string_append(std::uint16_t destination, std::uint16_t source);

 private:
  platform::Machine& machine_;
  Segment segment_;
  std::uint32_t service_pointer_;
  std::uint16_t block_segment_ = 0;  // program_base / 16, set at entry; 0 before the first entry
};

}  // namespace ruo::unpacker
