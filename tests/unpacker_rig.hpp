// The unpacker as the program runs it, for tests: the program image's layout, the extender, the
// in-memory file service at its program pointer and the module in its segment. A test hands it
// an archive, runs the launch (interrupts enabled around it, as the driver does) and looks at
// what the service saw: every request, the output names created, the message channel's text,
// and the OutputBuffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/program_image.hpp"
#include "host/extender.hpp"
#include "host/memory_file_service.hpp"
#include "host/program_state.hpp"
#include "host/unpacker_launch.hpp"
#include "platform/machine.hpp"
#include "unpacker/module.hpp"
#include "zip_builder.hpp"

namespace ruo::test {

class UnpackerRig {
 public:
  // A seek to `offset` from the start followed by a read of `count` bytes: how the module reads.
  struct Read {
    std::uint32_t offset;
    std::uint16_t count;
    friend bool operator==(const Read&, const Read&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Read& r) {
      return os << "{" << r.offset << ", " << r.count << "}";
    }
  };

  UnpackerRig()
      : machine_(platform::MachineConfig{.extended_size = 2u << 20}),
        image_(app::lay_out_program(machine_)),
        extender_(machine_, image_.layout),
        service_(machine_.memory(), extender_.program_base(), state_.archive, state_.output),
        module_(machine_, image_.unpacker_segment, app::kMemoryFileServiceCode) {
    machine_.routines().install(extender_.linear(app::kMemoryFileServiceCode), "MemoryFileService",
                                service_.routine());
    service_.set_observer([this](const host::TracedRequest& r) { observe(r); });
    module_.load();
    const auto output = extender_.allocate_high(host::OutputBuffer::kSize);
    state_.output.base = state_.output.write_pointer = output.value();
  }

  // Places the archive in memory as the driver does (low memory, else high) at position 0.
  void set_archive(const Bytes& archive) {
    const auto size = static_cast<std::uint32_t>(archive.size());
    const auto base = extender_.allocate_any(size);
    ASSERT_TRUE(base) << "no room for an archive of " << size << " bytes";
    if (size != 0) {
      std::memcpy(machine_.memory().bytes(extender_.linear(*base), size).data(), archive.data(),
                  size);
    }
    state_.archive = host::ArchiveImage{.size = size, .base = *base, .position = 0};
  }

  // One launch, as the driver makes it. What the service saw is cleared first.
  void run() {
    requests.clear();
    created.clear();
    messages.clear();
    state_.output.write_pointer = state_.output.base;
    state_.archive.position = 0;
    machine_.cpu().interrupts_enabled = true;
    host::launch_unpacker(extender_, image_.unpacker_segment);
    machine_.cpu().interrupts_enabled = false;
  }

  // The OutputBuffer from its base to the write pointer.
  Bytes output() const {
    const auto n = state_.output.write_pointer - state_.output.base;
    const auto b = machine_.memory().bytes(extender_.linear(state_.output.base), n);
    return Bytes(b.begin(), b.end());
  }

  // The seek-then-read pairs of the run, in order (a read not preceded by a seek continues
  // from where the previous read ended).
  std::vector<Read> reads() const {
    std::vector<Read> out;
    std::uint32_t position = 0;
    for (const host::TracedRequest& r : requests) {
      if (r.ah == 0x42 && r.al == 0) position = std::uint32_t{r.cx} << 16 | r.dx;
      if (r.ah == 0x3F) {
        out.push_back({position, r.cx});
        position += r.ax;
      }
    }
    return out;
  }

  platform::Machine& machine() { return machine_; }
  host::Extender& extender() { return extender_; }
  host::ProgramState& state() { return state_; }
  host::MemoryFileService& service() { return service_; }
  unpacker::Module& module() { return module_; }
  unpacker::Segment& segment() { return module_.segment(); }
  platform::LinearAddress segment_linear() const { return module_.segment().base(); }
  platform::LinearAddress output_linear() const { return extender_.linear(state_.output.base); }

  // Called at every request, after the service answered, before the module goes on.
  std::function<void(const host::TracedRequest&)> on_request;

  std::vector<host::TracedRequest> requests;
  std::vector<std::string> created;  // the output name of every create request
  std::string messages;              // everything written to the message channel

 private:
  std::string text_at(const host::TracedRequest& r, std::uint32_t count) const {
    const auto b = machine_.memory().bytes(platform::real_mode_linear(r.ds, r.dx), count);
    return std::string(b.begin(), b.end());
  }
  std::string zero_terminated_at(const host::TracedRequest& r) const {
    std::string s;
    for (std::uint16_t k = r.dx; machine_.memory().read8(platform::real_mode_linear(r.ds, k)) != 0;
         ++k) {
      s += static_cast<char>(machine_.memory().read8(platform::real_mode_linear(r.ds, k)));
    }
    return s;
  }
  void observe(const host::TracedRequest& r) {
    requests.push_back(r);
    if (r.ah == 0x3C) created.push_back(zero_terminated_at(r));
    if (r.ah == 0x40 && r.bx == host::kMessageHandle) messages += text_at(r, r.cx);
    if (on_request) on_request(r);
  }

  platform::Machine machine_;
  app::ProgramImage image_;
  host::Extender extender_;
  host::ProgramState state_;
  host::MemoryFileService service_;
  unpacker::Module module_;
};

// A copy of the memory that the unpacker could reach: conventional memory and the first 2 MiB of
// extended memory. `changed_outside` lists the first changed byte outside the allowed ranges.
class MemorySnapshot {
 public:
  struct Range {
    platform::LinearAddress begin, end;
  };

  explicit MemorySnapshot(const platform::Memory& memory) : memory_(memory) {
    const auto b = memory.bytes(0, memory.end());
    bytes_.assign(b.begin(), b.end());
  }

  // The first address outside `allowed` whose byte differs from the snapshot, or none.
  std::optional<platform::LinearAddress> changed_outside(const std::vector<Range>& allowed) const {
    const auto now = memory_.bytes(0, memory_.end());
    for (platform::LinearAddress a = 0; a < now.size(); ++a) {
      if (now[a] == bytes_[a]) continue;
      bool ok = false;
      for (const Range& r : allowed)
        ok = ok || (a >= r.begin && a < r.end);
      if (!ok) return a;
    }
    return std::nullopt;
  }

 private:
  const platform::Memory& memory_;
  Bytes bytes_;
};

}  // namespace ruo::test
