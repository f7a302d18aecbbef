// The in-memory file service: answers the unpacker's DOS file requests from memory.
//
// The unpacker makes its requests as DOS function calls; they reach this protected-mode routine
// through the extender's real-mode-to-protected-mode call, with the registers that the unpacker's
// gate put into RealModeRegisters. The archive is the ArchiveImage whatever name is opened, the
// output file is the OutputBuffer, and messages are dropped. Handles are fixed; nothing is looked
// up and no request fails.
//
//   AH   function  handle test              effect                                    result
//   3Dh  open      none                     none                                      AX = 10
//   3Fh  read      BX = 10, else ignored    copies from the ArchiveImage at position  AX = count
//   42h  seek      BX = 10, else ignored    sets the position (AL: 0 start, 1 here,   DX:AX = new
//                                           2 and above end); lands on the end at most  position
//   3Ch  create    none                     write pointer := OutputBuffer base         AX = 11
//   40h  write     BX = 1 ignored           appends to the OutputBuffer               AX = CX
//   3Eh  close     none                     none                                      unchanged
//   any other      -                        none                                      unchanged
//
// An ignored call hands every register back unchanged, so AX still holds the function number.
// Every register that is not a result comes back as it went in.
//
// The OutputBuffer holds 300,000 bytes: a write that would take the write pointer past its end
// keeps the bytes that fit and drops the rest (the unpacker never looks at the count, so AX still
// says CX).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "host/program_state.hpp"
#include "host/request_trace.hpp"
#include "host/unpacker_contract.hpp"
#include "platform/dos_functions.hpp"
#include "platform/memory.hpp"
#include "platform/registers.hpp"
#include "platform/routine_table.hpp"

namespace ruo::host {

inline constexpr std::uint16_t kArchiveHandle = 10;
inline constexpr std::uint16_t kOutputHandle = 11;

// The DOS function numbers the service answers.
namespace file_function = platform::dos_function;

class MemoryFileService {
 public:
  // `archive` and `output` are the program's own (the driver set them up); the service moves
  // only the archive's position and the output's write pointer. `program_base` turns the
  // linear addresses of the requests' buffers into program pointers.
  MemoryFileService(platform::Memory& memory, std::uint32_t program_base, ArchiveImage& archive,
                    OutputBuffer& output);
  MemoryFileService(const MemoryFileService&) = delete;
  MemoryFileService& operator=(const MemoryFileService&) = delete;

  // Answers one request, in place.
  void serve(platform::Registers& registers);
  // The service as a protected-mode routine, for the routine table. It refers to this object.
  platform::Routine routine();

  // Called after every request from now on with what it brought and what it got (the trace,
  // tests); an empty function stops the calls.
  using RequestObserver = std::function<void(const TracedRequest&)>;
  void set_observer(RequestObserver observer) { observer_ = std::move(observer); }

  // The most bytes of the OutputBuffer, counted from its base, that writes have filled since the
  // service was made or since restart_count(). Writes always continue from the base or from
  // where the previous write ended, so these bytes are all written.
  std::uint32_t bytes_written_high_water() const { return high_water_; }
  void restart_count() { high_water_ = 0; }

 private:
  void read(platform::Registers& r);
  void seek(platform::Registers& r);
  void write(platform::Registers& r);
  platform::LinearAddress buffer(const platform::Registers& r) const;

  platform::Memory& memory_;
  std::uint32_t program_base_;
  ArchiveImage& archive_;
  OutputBuffer& output_;
  RequestObserver observer_;
  std::uint32_t high_water_ = 0;
};

}  // namespace ruo::host
