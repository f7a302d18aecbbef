// What the fuzz harnesses share: the program's unpacking phase set up as main sets it up, the
// checks that must hold after every request and after the launch, and a scratch directory.
//
// A failed check prints what broke and aborts, which libFuzzer reports as a crash and keeps the
// input that caused it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_image.hpp"
#include "app/unpacker_steps.hpp"
#include "host/extender.hpp"
#include "host/program_driver.hpp"
#include "host/program_state.hpp"
#include "host/real_mode_registers.hpp"
#include "platform/machine.hpp"
#include "unpacker/memory_map.hpp"

namespace ruo::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A small extended memory keeps the memory comparison cheap: 1 MiB holds the 300,000-byte
// OutputBuffer and an archive of up to about 700 KB that does not fit in low memory.
inline constexpr std::uint32_t kExtendedSize = 1u << 20;

[[noreturn]] inline void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("fuzz check failed: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputs("\n", stderr);
  va_end(args);
  std::abort();
}

// A directory of this process's own under the system's temporary directory, made at the first
// call and removed when the process exits normally (libFuzzer's end of a timed run; a crash
// leaves it for a look).
inline const std::filesystem::path& scratch_directory() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruo-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("mkdtemp: %s", std::strerror(errno));
    return std::filesystem::path(pattern);
  }();
  // Registered after the path is made, so it runs before the path is destroyed.
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        std::filesystem::remove_all(scratch_directory(), ignored);
                                      }) == 0;
  static_cast<void>(removed_at_exit);
  return path;
}

inline void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write %s", path.c_str());
}

// A copy of the whole hosted memory; check() finds any byte that changed outside the ranges a
// launch may write. The copy goes into `storage`, which the harness keeps from run to run so that
// its pages are not faulted in afresh every time.
class MemoryGuard {
 public:
  struct Range {
    platform::LinearAddress begin, end;
  };

  MemoryGuard(const platform::Memory& memory, std::vector<Range> allowed, Bytes& storage)
      : memory_(memory), allowed_(std::move(allowed)), before_(storage) {
    const auto now = memory.bytes(0, memory.end());
    before_.resize(now.size());
    std::memcpy(before_.data(), now.data(), now.size());
    std::sort(allowed_.begin(), allowed_.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
  }

  void check() const {
    const auto now = memory_.bytes(0, memory_.end());
    platform::LinearAddress from = 0;
    for (const Range& r : allowed_) {
      compare(now, from, std::max(from, r.begin));
      from = std::max(from, r.end);
    }
    compare(now, from, memory_.end());
  }

 private:
  void compare(std::span<const std::uint8_t> now, platform::LinearAddress begin,
               platform::LinearAddress end) const {
    if (begin >= end) return;
    if (std::memcmp(now.data() + begin, before_.data() + begin, end - begin) == 0) return;
    for (platform::LinearAddress a = begin; a < end; ++a) {
      if (now[a] != before_[a]) {
        fail(
            "the launch changed linear address %05Xh (%02X -> %02X), outside the module's "
            "segment, the OutputBuffer and the register block",
            a, before_[a], now[a]);
      }
    }
  }

  const platform::Memory& memory_;
  std::vector<Range> allowed_;
  Bytes& before_;
};

// The program up to the end of its unpacking phase, wired as main wires it: the program image,
// the extender, and the unpacker steps (the in-memory file service at its program pointer over the
// program's ArchiveImage and OutputBuffer, the module in its segment, the launch step with its
// warning). No display steps: after the launch the driver goes on to the extender's exit.
//
// Every request is checked as it is answered, and the launch step is wrapped in the memory
// comparison.
class Program {
 public:
  Program()
      : machine_(platform::MachineConfig{.extended_size = kExtendedSize}),
        image_(app::lay_out_program(machine_)),
        unpacker_(machine_, image_, std::nullopt, diagnostics_),
        extender_(machine_, image_.layout) {
    state_.data_file_name = app::kDataFileName;
    state_.title_picture = app::kTitlePicture;
    unpacker_.wire(extender_, state_, steps_);
    unpacker_.service().set_observer([this](const host::TracedRequest&) { check_state(); });
    steps_.launch = [this, launch = steps_.launch] {
      static Bytes snapshot;  // kept from run to run, see MemoryGuard
      const MemoryGuard guard(machine_.memory(), writable_ranges(), snapshot);
      launch();
      guard.check();
      check_state();
      launched_ = true;
    };
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  platform::Machine& machine() { return machine_; }

  // The driver's whole sequence over ruo.kvf in DOS's current directory; false when the driver
  // refused to load the file (LoadError). The exit's status must be 0.
  bool run_driver() {
    try {
      host::run_program_driver(extender_, state_, steps_);
    } catch (const host::ProgramExit& exit) {
      if (exit.status() != 0) fail("the program ended with status %d", exit.status());
    } catch (const host::LoadError&) {
      return false;
    }
    if (!launched_) fail("the driver ended without launching the unpacker");
    return true;
  }

  // Places the archive as the driver's loading would (low memory, else high) at position 0, with
  // an OutputBuffer of 300,000 bytes. False when they do not fit.
  bool place(std::span<const std::uint8_t> archive) {
    const auto size = static_cast<std::uint32_t>(archive.size());
    const auto base = extender_.allocate_any(size);
    const auto output = extender_.allocate_high(host::OutputBuffer::kSize);
    if (!base || !output) return false;
    std::copy(archive.begin(), archive.end(),
              machine_.memory().bytes(extender_.linear(*base), size).begin());
    state_.archive = host::ArchiveImage{.size = size, .base = *base, .position = 0};
    state_.output.base = state_.output.write_pointer = *output;
    return true;
  }

  // The launch step alone, with interrupts enabled around it as the driver has them.
  void launch() {
    machine_.cpu().interrupts_enabled = true;
    steps_.launch();
    machine_.cpu().interrupts_enabled = false;
  }

  // The OutputBuffer from its base to the write pointer.
  std::span<const std::uint8_t> output() const {
    return machine_.memory().bytes(extender_.linear(state_.output.base),
                                   state_.output.write_pointer - state_.output.base);
  }

  // The warning rule: the launch warns exactly when it wrote fewer than the animation's bytes.
  void check_warning() {
    const bool warned =
        diagnostics_.str().find(app::kIncompleteAnimationWarning) != std::string::npos;
    const bool short_output = unpacker_.service().bytes_written_high_water() < app::kAnimationBytes;
    if (warned != short_output) {
      fail("the launch %s although it wrote %u bytes", warned ? "warned" : "did not warn",
           unpacker_.service().bytes_written_high_water());
    }
  }

 private:
  std::vector<MemoryGuard::Range> writable_ranges() const {
    const platform::LinearAddress segment = platform::real_mode_linear(image_.unpacker_segment, 0);
    const platform::LinearAddress output = extender_.linear(state_.output.base);
    const platform::LinearAddress block = extender_.program_base() + host::kRegisterBlockOffset;
    return {{segment, segment + unpacker::map::kSegmentSize},
            {output, output + host::OutputBuffer::kSize},
            {block, block + host::RealModeRegisters::kSize}};
  }

  void check_state() const {
    const host::OutputBuffer& out = state_.output;
    if (out.write_pointer < out.base || out.write_pointer - out.base > host::OutputBuffer::kSize) {
      fail("the OutputBuffer's write pointer stands %d bytes from its base",
           static_cast<int>(out.write_pointer - out.base));
    }
    if (state_.archive.position > state_.archive.size) {
      fail("the ArchiveImage position %u is beyond its size %u", state_.archive.position,
           state_.archive.size);
    }
  }

  platform::Machine machine_;
  app::ProgramImage image_;
  std::ostringstream diagnostics_;
  app::UnpackerSteps unpacker_;
  host::Extender extender_;
  host::ProgramState state_;
  host::DriverSteps steps_;
  bool launched_ = false;
};

}  // namespace ruo::fuzz
