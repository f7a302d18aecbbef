/*
 * Serves the unpacker module's file requests from a real archive and real output files, and
 * records what went wrong. run_unzip builds the machine, opens the archive, enters the output
 * directory and makes one far call into the module; while that runs, requests arrive in serve,
 * which picks a handler by function number. The handlers share the archive position, the member
 * extents, the one open output and the list of problems. After the call, finish must run before
 * failure is asked, since it closes a last output and may add a problem.
 */
#include "app/unzip_host.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/program_image.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker/module.hpp"
#include "unpacker/zip_format.hpp"

namespace ruo::app {

namespace {

using platform::Registers;
namespace function = unpacker::dos_function;

constexpr std::uint16_t kMessageHandle = platform::Dos::kStandardOutput;
constexpr std::uint16_t kRefused = 0;  // the create's answer that makes the module skip a member
constexpr std::uint32_t kSegmentSize = unpacker::map::kSegmentSize;

// A little extended memory is enough: the module works in its segment, the host allocates only
// the TransferBuffer from low memory.
constexpr std::uint32_t kExtendedSize = 1 << 20;

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Without the cast a signed char of 80h or more would be negative and pass the test below 20h;
    // as it is, such bytes, UTF-8 among them, are kept unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

UnzipHost::UnzipHost(host::Extender& extender, host::DosFileRoutines& files,
                     std::uint16_t archive_handle, std::uint16_t module_segment, UnzipLabels labels,
                     CrcReportRecognizer recognizer)
    : extender_(extender),
      files_(files),
      archive_handle_(archive_handle),
      module_segment_(module_segment),
      labels_(std::move(labels)),
      recognizer_(std::move(recognizer)) {
  // check_directory reads local headers into this buffer in the middle of a run, so its absence
  // ends the program here.
  if (files.transfer_buffer().pointer == 0) {
    std::fprintf(stderr, "ruo-unzip: internal error: the file service has no TransferBuffer\n");
    std::abort();
  }
}

void UnzipHost::install(host::ProgramPointer at) {
  extender_.machine().routines().install(extender_.linear(at), "ruo-unzip: file service",
                                         [this](Registers& r) { serve(r); });
}

// A request that no case takes, or one on another handle, leaves the registers as they came; even
// AX still holds what the module passed in.
void UnzipHost::serve(Registers& r) {
  switch (r.ah()) {
    case function::kOpen:
      r.set_ax(archive_handle_);
      break;
    case function::kRead:
      if (r.bx() == archive_handle_) read(r);
      break;
    case function::kSeek:
      if (r.bx() == archive_handle_) seek(r);
      break;
    case function::kCreate:
      create(r);
      break;
    case function::kWrite:
      write(r);
      break;
    case function::kClose:
      close(r);
      break;
    default:
      break;
  }
}

host::ProgramPointer UnzipHost::buffer(const Registers& r) const {
  const auto segment = static_cast<std::uint16_t>(r.eax >> 16);
  return extender_.pointer(platform::real_mode_linear(segment, r.dx()));
}

// DX = FFF0h with CX = 100h gives 10h, the bytes left in the segment. The result fits 16 bits
// because CX itself does.
std::uint16_t UnzipHost::count_within_segment(const Registers& r) const {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(r.cx(), kSegmentSize - r.dx()));
}

std::string UnzipHost::zero_terminated_at(platform::LinearAddress a, std::uint32_t limit) const {
  const platform::Memory& memory = extender_.machine().memory();
  std::string text;
  for (std::uint32_t i = 0; i < limit; ++i) {
    const std::uint8_t c = memory.read8(a + i);
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

// The file routines take no handle argument: they find it in the low half of the block's EBX, so
// it is set before they are called. check_directory relies on the handle that read has set.
void UnzipHost::use_handle(std::uint16_t handle) {
  host::RealModeRegisters block = extender_.register_block();
  block.set_ebx((block.ebx() & 0xFFFF0000u) | handle);
}

std::string UnzipHost::output_label(const std::string& name) const {
  const std::string& dir = labels_.directory;
  if (dir.empty()) return printable(name);
  return printable(dir.back() == '/' ? dir + name : dir + "/" + name);
}

// The module may get fewer bytes than it asked for, since clip can cut the count. position_ moves
// by the value returned, so check_directory can later put the file back where this read left it.
void UnzipHost::read(Registers& r) {
  use_handle(archive_handle_);
  const std::uint64_t from = position_;
  const host::DosResult got = files_.read(buffer(r), extents_.clip(from, count_within_segment(r)));
  if (got.carry) problems_.push_back(printable(labels_.archive) + ": " + got.cause);
  position_ += got.value;
  const bool into_directory_buffer = static_cast<std::uint16_t>(r.eax >> 16) == module_segment_ &&
                                     r.dx() == unpacker::map::kDirectoryBuffer;
  if (into_directory_buffer && !directory_checked_) {
    directory_checked_ = true;
    if (!check_directory(static_cast<std::uint32_t>(from), static_cast<std::uint16_t>(got.value))) {
      r.set_ax(0);
      return;
    }
  }
  r.set_ax(static_cast<std::uint16_t>(got.value));
}

// Finds the entry count through the end record, reads each member's local header to learn where
// its bytes end, then asks extents_ whether ranges collide. The directory alone would not do,
// since the local header has a length of its own.
bool UnzipHost::check_directory(std::uint32_t directory_offset, std::uint16_t bytes_read) {
  platform::Memory& memory = extender_.machine().memory();
  const auto at = [&](std::uint16_t offset) {
    return platform::real_mode_linear(module_segment_, offset);
  };
  // The end record still stands in the module's block buffer, where the search found it.
  const std::uint16_t record = memory.read16(at(unpacker::map::kSearchResult));
  const std::uint16_t count =
      memory.read16(at(static_cast<std::uint16_t>(record + unpacker::zip::kEndEntryCount)));
  const auto directory = memory.bytes(at(unpacker::map::kDirectoryBuffer), bytes_read);

  // Each local header is read into the TransferBuffer, which nothing else uses meanwhile.
  const host::ProgramPointer scratch = files_.transfer_buffer().pointer;
  for (const WalkedEntry& entry : walked_entries(directory, count)) {
    files_.seek(entry.local_header, 0);
    const host::DosResult got = files_.read(scratch, unpacker::zip::kLocalHeaderLength);
    // A failed read hands over no bytes, so what an earlier header left in the buffer is not taken
    // for this one.
    const auto length =
        local_header_length(memory.bytes(extender_.linear(scratch), got.carry ? 0 : got.value));
    if (!length) continue;  // the walk skips the member
    const std::uint64_t begin = entry.local_header;
    // A member at 1000 with a 40-byte local header and 500 compressed bytes is recorded as 1000 to
    // 1540.
    extents_.add(entry.name, begin, begin + *length + entry.compressed_size);
  }
  // The header reads moved the file; the module expects to stand just after its own read, which
  // position_ already counts.
  files_.seek(static_cast<std::uint32_t>(position_), 0);

  const auto why = extents_.overlap(directory_offset, std::uint64_t{directory_offset} + bytes_read);
  if (!why) return true;
  problems_.push_back(printable(labels_.archive) + ": " + *why +
                      " (possible zip bomb); nothing extracted");
  extents_ = MemberExtents{};
  return false;
}

// The offset comes as CX:DX, so CX = 1 and DX = 2 mean 10002h, and AL says what it counts from.
// The new position goes back with its low half in AX and its high half in DX; a failure leaves DX
// alone.
void UnzipHost::seek(Registers& r) {
  use_handle(archive_handle_);
  const std::uint32_t offset = std::uint32_t{r.cx()} << 16 | r.dx();
  const host::DosResult to = files_.seek(offset, r.al());
  if (!to.carry) {
    position_ = to.value;
    extents_.seek(position_);
  }
  if (to.carry) {
    problems_.push_back(printable(labels_.archive) + ": " + to.cause);
    r.set_ax(static_cast<std::uint16_t>(to.value));
    return;
  }
  r.set_ax(static_cast<std::uint16_t>(to.value));
  r.set_dx(static_cast<std::uint16_t>(to.value >> 16));
}

void UnzipHost::create(Registers& r) {
  // One output is open at a time: a member the module left open is finished here, while its handle
  // and messages are still known.
  if (output_) close_output();
  const platform::LinearAddress at = extender_.linear(buffer(r));
  const std::string name = zero_terminated_at(
      at, std::min<std::uint32_t>(platform::Dos::kNameLimit, kSegmentSize - r.dx()));
  if (name.empty() || name == "." || name == "..") {
    // The module names a directory entry ("docs/") by the empty base name; it carries no data
    // and is no loss. Any other such name is refused as unsafe.
    const std::string member =
        zero_terminated_at(platform::real_mode_linear(module_segment_, unpacker::map::kMemberName),
                           unpacker::map::kMemberNameSize);
    // Both names are needed: "docs/" arrives as an empty base name with a member name ending in a
    // slash and is passed over silently, whereas a base name of ".." is reported.
    const bool directory_entry = name.empty() && !member.empty() && member.back() == '/';
    if (!directory_entry) {
      problems_.push_back(printable(labels_.archive) + ": member '" +
                          printable(member.empty() ? name : member) +
                          "' skipped, its name is unsafe");
    }
    r.set_ax(kRefused);
    return;
  }
  const host::DosResult made = files_.create(buffer(r));
  if (made.carry) {
    problems_.push_back(output_label(name) + ": " + made.cause + "; member skipped");
    r.set_ax(kRefused);
    return;
  }
  OpenOutput opened;
  opened.handle = static_cast<std::uint16_t>(made.value);
  opened.name = name;
  output_ = std::move(opened);
  r.set_ax(output_->handle);
}

void UnzipHost::write(Registers& r) {
  const std::uint16_t count = count_within_segment(r);
  // Messages go to standard output and, while a member is open, also into its record, where
  // close_output looks for the CRC report. The module is told that all was written, whatever DOS
  // answered.
  if (r.bx() == kMessageHandle) {
    use_handle(kMessageHandle);
    files_.write(buffer(r), count);
    if (output_) {
      const auto text = extender_.machine().memory().bytes(extender_.linear(buffer(r)), count);
      output_->messages.append(text.begin(), text.end());
    }
    r.set_ax(count);
    return;
  }
  if (!output_ || r.bx() != output_->handle) return;
  use_handle(output_->handle);
  const host::DosResult put = files_.write(buffer(r), count);
  // A later failure on the same file adds no second problem, but its writes are still tried and
  // answered with their real count.
  if ((put.carry || put.value < count) && !output_->write_failed) {
    output_->write_failed = true;
    // A short write is no DOS error: the cause of the full disk is DOS's latest.
    problems_.push_back(output_label(output_->name) + ": " +
                        (put.carry ? put.cause : extender_.machine().dos().last_failure().cause));
  }
  r.set_ax(static_cast<std::uint16_t>(put.value));
}

void UnzipHost::close(Registers& r) {
  if (output_ && r.bx() == output_->handle) close_output();
}

// Ends the member and decides how it counts: a CRC report makes it a problem, a failed write was
// already listed as one, and only a member with neither goes into extracted_.
void UnzipHost::close_output() {
  use_handle(output_->handle);
  files_.close();
  // The module ends no member's messages with a line end; one here puts each member on a line.
  if (!output_->messages.empty() && output_->messages.back() != '\n') {
    constexpr std::uint8_t kLineEnd[] = {'\n'};
    extender_.machine().dos().write_standard_output(kLineEnd);
  }
  std::string_view messages = output_->messages;
  // The name comes from the archive and could itself contain the report's words, so it is taken
  // off before the search.
  if (messages.starts_with(output_->name)) messages.remove_prefix(output_->name.size());
  if (recognizer_.reports_mismatch(messages)) {
    problems_.push_back(output_label(output_->name) + ": CRC mismatch, the file is damaged");
  } else if (!output_->write_failed) {
    extracted_.push_back(output_->name);
  }
  // Last, because messages is a view into output_.
  output_.reset();
}

void UnzipHost::finish() {
  if (output_) close_output();
  const platform::Memory& memory = extender_.machine().memory();
  const std::uint16_t search_result =
      memory.read16(platform::real_mode_linear(module_segment_, unpacker::map::kSearchResult));
  if (search_result == 0) {
    problems_.push_back(printable(labels_.archive) + ": no ZIP end record found");
  }
}

std::optional<std::string> UnzipHost::failure() const {
  // Two problems give "(and 1 more problem)", three give "(and 2 more problems)".
  if (problems_.empty()) return std::nullopt;
  std::string line = problems_.front();
  if (problems_.size() > 1) {
    line += " (and " + std::to_string(problems_.size() - 1) +
            (problems_.size() == 2 ? " more problem)" : " more problems)");
  }
  return line;
}

int run_unzip(const std::string& archive, const std::optional<std::string>& directory,
              std::ostream& diagnostics, const CrcReportRecognizer& recognizer) {
  const auto fail = [&](const std::string& what, const std::string& cause) {
    diagnostics << "ruo-unzip: " << printable(what) << ": " << cause << "\n";
    return 1;
  };

  platform::Machine machine(platform::MachineConfig{.extended_size = kExtendedSize});
  const ProgramImage image = lay_out_program(machine);
  host::Extender extender(machine, image.layout);
  host::DosFileRoutines files(extender);
  if (!files.set_up_transfer_buffer()) return fail("ruo-unzip", std::strerror(ENOMEM));

  platform::Dos& dos = machine.dos();
  // Opened before the output directory is made, so an archive that cannot be opened leaves no new
  // directory behind.
  const auto archive_handle = dos.open_host_path(archive);
  if (!archive_handle) return fail(archive, archive_handle.error.cause);
  if (directory) {
    if (mkdir(directory->c_str(), 0777) != 0 && errno != EEXIST) {
      return fail(*directory, std::strerror(errno));
    }
    if (const platform::DosOutcome changed = dos.change_directory(*directory); !changed) {
      return fail(*directory, changed.error.cause);
    }
  }

  unpacker::Module module(machine, image.unpacker_segment, kMemoryFileServiceCode);
  module.load();
  UnzipHost host(extender, files, *archive_handle, image.unpacker_segment,
                 UnzipLabels{archive, directory.value_or("")}, recognizer);
  // Installed before the far call, at the pointer the module was given, because requests can come
  // as soon as the module runs.
  host.install(kMemoryFileServiceCode);

  // The launch: EAX = program_base, a far call to the module's entry, interrupts enabled.
  extender.register_block().set_eax(extender.program_base());
  platform::Registers caller;
  machine.cpu().interrupts_enabled = true;
  extender.real_mode_far_call(image.unpacker_segment, unpacker::map::kEntry, caller);
  machine.cpu().interrupts_enabled = false;

  host.finish();
  if (const auto why = host.failure()) {
    diagnostics << "ruo-unzip: " << *why << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ruo::app
