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
#include <span>

#include "host/extender.hpp"
#include "platform/dos_functions.hpp"
#include "platform/machine.hpp"
#include "unpacker/inflate_status.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker/segment.hpp"

namespace ruo::unpacker {

namespace dos_function = platform::dos_function;

// The registers of a DOS request as the module loads them for INT 21h.
struct DosRegisters {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;

  static constexpr std::uint16_t function(std::uint8_t ah, std::uint8_t al = 0) {
    return static_cast<std::uint16_t>(ah << 8 | al);
  }
  friend bool operator==(const DosRegisters&, const DosRegisters&) = default;
};

// How the walk ended one member's data, told after the copy or the decoding and before the close.
struct MemberOutcome {
  InflateStatus status = InflateStatus::ok;  // a stored copy that ran out of archive: out_of_input
  std::uint32_t crc = 0;                     // of the bytes written
  bool crc_matches = false;                  // with the central entry's
};

// What a host may learn from the module beyond its requests: the walk's steps as they happen.
// Nothing here changes a request or a byte the module writes. Every call has a default that
// does nothing.
class ModuleObserver {
 public:
  virtual ~ModuleObserver() = default;
  // The central directory as the walk read it into its buffer, with the end record's count.
  virtual void directory_read(std::span<const std::uint8_t> directory, std::uint16_t count) {
    (void)directory;
    (void)count;
  }
  // The walk starts on a member: the ordinal of its central entry in directory order (counted
  // from 0) and the entry's bytes (the fixed part, the name, the extra field and the comment).
  virtual void member_started(std::uint16_t ordinal, std::span<const std::uint8_t> entry) {
    (void)ordinal;
    (void)entry;
  }
  // The member's data was copied or decoded (its output was created); the close comes next.
  virtual void member_ended(const MemberOutcome& outcome) { (void)outcome; }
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

  // The host's observer of the walk, or none (the default); it must outlive the module's runs.
  void set_observer(ModuleObserver* observer) { observer_ = observer; }
  ModuleObserver& observer() { return observer_ ? *observer_ : no_observer_; }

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
  ModuleObserver* observer_ = nullptr;
  ModuleObserver no_observer_;
};

}  // namespace ruo::unpacker
