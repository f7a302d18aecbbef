// A minimal file service for the unpacker's tests: a protected-mode routine at a program pointer
// that answers the module's DOS requests from memory of the test, as the program's in-memory
// service does, and records every request so that tests can check their sizes and order.
//
//   3Dh open      AX = 10
//   3Fh read      BX = 10: copies from `archive` at `position` to DS:DX, AX = bytes copied
//   42h seek      BX = 10: mode 0 from the start, 1 from the position, 2 from the end; clamped
//   3Ch create    starts `output` over, AX = 11
//   40h write     BX = 1: appended to `messages`; any other handle: appended to `output`
//   3Eh close     nothing
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/extender.hpp"
#include "platform/machine.hpp"

namespace ruo::unpacker::testing {

struct FileRequest {
  std::uint8_t function;  // AH
  std::uint16_t handle;   // BX
  std::uint16_t count;    // CX: the bytes asked for (read, write)
  std::uint16_t result;   // AX on return

  friend bool operator==(const FileRequest&, const FileRequest&) = default;
};

class TestFileService {
 public:
  static constexpr std::uint16_t kArchiveHandle = 10;
  static constexpr std::uint16_t kOutputHandle = 11;
  static constexpr std::uint16_t kMessageHandle = 1;

  std::vector<std::uint8_t> archive;
  std::uint32_t position = 0;
  std::vector<std::uint8_t> output;
  std::string messages;
  std::vector<FileRequest> requests;

  void install(platform::Machine& machine, host::Extender& extender, host::ProgramPointer at) {
    machine.routines().install(extender.linear(at), "test file service",
                               [this, &machine](platform::Registers& r) { answer(machine, r); });
  }

  // The counts of the reads or the writes to the output file, in order.
  std::vector<std::uint16_t> counts(std::uint8_t function) const {
    std::vector<std::uint16_t> v;
    for (const FileRequest& q : requests) {
      if (q.function == function && q.handle != kMessageHandle) v.push_back(q.count);
    }
    return v;
  }
  std::vector<std::uint16_t> write_counts() const { return counts(0x40); }
  std::vector<std::uint16_t> read_counts() const { return counts(0x3F); }

 private:
  void answer(platform::Machine& machine, platform::Registers& r) {
    const std::uint16_t ds = static_cast<std::uint16_t>(r.eax >> 16);
    const platform::LinearAddress buffer = platform::real_mode_linear(ds, r.dx());
    FileRequest request{r.ah(), r.bx(), r.cx(), r.ax()};
    switch (r.ah()) {
      case 0x3D:
        r.set_ax(kArchiveHandle);
        break;
      case 0x3F:
        if (r.bx() == kArchiveHandle) {
          const std::uint32_t n = std::min<std::uint32_t>(
              r.cx(), static_cast<std::uint32_t>(archive.size()) - position);
          const auto to = machine.memory().bytes(buffer, n);
          std::copy_n(archive.begin() + position, n, to.begin());
          position += n;
          r.set_ax(static_cast<std::uint16_t>(n));
        }
        break;
      case 0x42:
        if (r.bx() == kArchiveHandle) {
          const std::uint32_t offset = std::uint32_t{r.cx()} << 16 | r.dx();
          const auto size = static_cast<std::uint32_t>(archive.size());
          std::uint32_t target = r.al() == 0   ? offset
                                 : r.al() == 1 ? position + offset
                                               : size + offset;
          position = std::min(target, size);
          r.set_ax(static_cast<std::uint16_t>(position));
          r.set_dx(static_cast<std::uint16_t>(position >> 16));
        }
        break;
      case 0x3C:
        output.clear();
        r.set_ax(kOutputHandle);
        break;
      case 0x40: {
        const auto from = machine.memory().bytes(buffer, r.cx());
        if (r.bx() == kMessageHandle) {
          messages.append(from.begin(), from.end());
        } else {
          output.insert(output.end(), from.begin(), from.end());
          r.set_ax(r.cx());
        }
        break;
      }
      default:
        break;
    }
    request.result = r.ax();
    requests.push_back(request);
  }
};

}  // namespace ruo::unpacker::testing
