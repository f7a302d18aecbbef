// DOS, interrupt 21h, over host files in one directory (the current directory unless told).
//
// Functions, with AH the function number and the DOS register conventions:
//   1Ah set the disk transfer area to DS:DX
//   3Ch create (CX attributes, DS:DX name)          3Dh open (AL access mode, DS:DX name)
//   3Eh close (BX)                                  3Fh read  (BX, CX count, DS:DX buffer)
//   40h write (BX, CX count, DS:DX buffer)          41h delete (DS:DX name)
//   42h seek (BX, AL mode 0/1/2, CX:DX offset; DX:AX the new position)
//   4Eh find first (CX attributes, DS:DX pattern)   4Fh find next
// Success clears the carry flag; failure sets it and puts the DOS error code in AX. Every
// register that is not a result keeps its value.
//
// Names are zero-terminated in real-mode memory and name a file of the directory itself: a name
// that holds a path separator, a drive, a wildcard or a control byte is refused, so a name can
// never reach outside the directory. Open and create give only regular files (a directory,
// device or pipe is refused with access denied), and create never follows a symbolic link.
//
// Each function ends with a DosError (dos_error.hpp); the name rules and the wildcard match are
// in dos_names.hpp, the function numbers in dos_functions.hpp.
//
// Handles 0 to 4 are DOS's standard devices; of them only standard output (1) is served, for
// writing. Files get handles from 5 upward.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_error.hpp"
#include "platform/memory.hpp"
#include "platform/registers.hpp"

namespace ruo::platform {

class Machine;

inline constexpr std::uint8_t kDosVector = 0x21;

// File attributes, as create and find take them and find reports them.
namespace dos_attribute {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
}  // namespace dos_attribute

// The find functions' result in the disk transfer area. The first 21 bytes are DOS's own.
namespace dta {
inline constexpr std::uint32_t kAttribute = 0x15;  // 1
inline constexpr std::uint32_t kTime = 0x16;       // 2: DOS time of the last change
inline constexpr std::uint32_t kDate = 0x18;       // 2: DOS date
inline constexpr std::uint32_t kSize = 0x1A;       // 4
inline constexpr std::uint32_t kName = 0x1E;       // 13: an 8.3 name and its zero
inline constexpr std::uint32_t kNameSize = 13;
inline constexpr std::uint32_t kResultSize = kName + kNameSize;  // 43 bytes written by a find
}  // namespace dta

// The offset in firmware segment F000h of DOS's handler.
inline constexpr std::uint16_t kDosHandlerOffset = 0x0200;

// What a call from the host side gives: a value (a handle) when it succeeded, else the failure
// with its cause.
struct DosOutcome {
  std::uint16_t value = 0;
  DosError error{};

  explicit operator bool() const { return !error.failed(); }
  std::uint16_t operator*() const { return value; }
};

class Dos {
 public:
  // Receives what is written to standard output (handle 1).
  using OutputSink = std::function<void(std::span<const std::uint8_t>)>;

  Dos();
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Points vector 21h at DOS's handler.
  void install(Machine& machine);

  // The INT 21h handler.
  void call(Registers& r);

  // Makes `path` (a host path, given by the user) the directory that names refer to. On failure
  // keeps the directory.
  DosOutcome change_directory(const std::string& path);

  // Opens a host path that the user named (not a DOS name: it may hold a directory) for reading,
  // and gives its DOS handle. Only a regular file opens.
  DosOutcome open_host_path(const std::string& path);

  // Standard output goes to the process's standard output unless a sink is set.
  void set_standard_output(OutputSink sink) { standard_output_ = std::move(sink); }
  // What handle 1 writes: to the sink when one is set, else to the process's standard output.
  void write_standard_output(std::span<const std::uint8_t> bytes);

  // The disk transfer area that find writes to. DOS puts it at PSP:80h when it loads a program.
  LinearAddress disk_transfer_area() const { return disk_transfer_area_; }
  void set_disk_transfer_area(LinearAddress address) { disk_transfer_area_ = address; }

  // The latest INT 21h function that ended with a cause: its code and the host's cause. The
  // registers can carry only the code; the program's own side of DOS (its file routines, the
  // unzip host) takes the cause from here into its results.
  const DosError& last_failure() const { return last_failure_; }

  // DOS's default FILES=20: handles 0 to 19, of which 5 to 19 are for files.
  static constexpr std::uint16_t kFirstFileHandle = 5;
  static constexpr std::uint16_t kHandleLimit = 20;
  static constexpr std::uint16_t kStandardOutput = 1;
  // The longest name taken from memory, its zero included: the host's NAME_MAX of 255 plus one.
  static constexpr std::uint32_t kNameLimit = 256;

 private:
  struct OpenFile {
    int fd = -1;
    bool readable = false;
    bool writable = false;
  };
  struct FoundEntry {
    std::string name;
    std::uint8_t attribute = 0;
    std::uint16_t time = 0, date = 0;
    std::uint32_t size = 0;
  };

  // The functions: each puts its results into `r` and tells how it ended.
  using Function = DosError (Dos::*)(Registers& r);
  DosError set_disk_transfer_area_to(Registers& r);
  DosError create(Registers& r);
  DosError open(Registers& r);
  DosError close(Registers& r);
  DosError read(Registers& r);
  DosError write(Registers& r);
  DosError remove(Registers& r);
  DosError seek(Registers& r);
  DosError find_first(Registers& r);
  DosError find_next(Registers& r);

  // The name at DS:DX when it is a plain name of the directory (a pattern when `pattern`).
  DosError plain_name_at(const Registers& r, std::string& name, bool pattern = false);
  OpenFile* file(std::uint16_t handle);
  std::optional<std::uint16_t> free_handle() const;
  // Takes an opened descriptor: refuses what is not a regular file, else gives it a handle.
  DosError adopt(int fd, bool readable, bool writable, std::uint16_t& handle);

  Memory* memory_ = nullptr;
  int directory_;                // AT_FDCWD or a descriptor this object owns
  std::vector<OpenFile> files_;  // indexed by handle
  OutputSink standard_output_;
  LinearAddress disk_transfer_area_ = 0;
  std::vector<FoundEntry> found_;  // the entries left to find next
  DosError last_failure_;
};

}  // namespace ruo::platform
