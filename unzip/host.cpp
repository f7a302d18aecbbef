#include "unzip/host.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <limits>

#include "app/program_image.hpp"
#include "base/command_line.hpp"
#include "host/unpacker_launch.hpp"
#include "unpacker/crc32.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker/zip_format.hpp"
#include "unzip/methods.hpp"
#include "unzip/progress.hpp"
#include "unzip/units.hpp"
#include "zip/zip_writer.hpp"

namespace ruo::app {

namespace {

using platform::Registers;
namespace function = unpacker::dos_function;
namespace zip = unpacker::zip;

constexpr std::uint16_t kMessageHandle = platform::Dos::kStandardOutput;
constexpr std::uint16_t kRefused = 0;  // the create's answer that makes the module skip a member
constexpr std::uint32_t kSegmentSize = unpacker::map::kSegmentSize;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// A little extended memory is enough: the module works in its segment.
constexpr std::uint32_t kExtendedSize = 1 << 20;

// The longest symbolic link target taken from an archive.
constexpr std::size_t kLongestLinkTarget = 4'096;

// The name a presented entry carries: the member's own where the module's name buffer holds it.
std::string_view presented_name(const ZipEntry& e) {
  if (e.raw_name.size() < unpacker::map::kMemberNameSize && !e.raw_name.empty()) {
    return e.raw_name;
  }
  return "member";
}

std::size_t presented_length(const ZipEntry& e) {
  return zip::kCentralEntryLength + presented_name(e).size();
}

// Gives the `count` encrypted bytes at `from` in the archive to `decryption` undecrypted, for its
// authentication; false where the archive ends before them.
bool skip_encrypted(const ArchiveFile& archive, std::uint64_t from, std::uint64_t count,
                    MemberDecryption& decryption) {
  std::array<std::uint8_t, 4096> piece{};
  while (count != 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), count));
    const std::size_t n = archive.read(from, std::span(piece).first(want));
    if (n == 0) return false;
    decryption.skip(std::span(piece).first(n));
    from += n;
    count -= n;
  }
  return true;
}

}  // namespace

UnzipHost::UnzipHost(host::Extender& extender, const ArchiveFile& archive, MemberSink& sink)
    : extender_(extender), archive_(archive), window_(archive), sink_(sink) {}

void UnzipHost::install(host::ProgramPointer at) {
  extender_.machine().routines().install(extender_.linear(at), "ruo-unzip: file service",
                                         [this](Registers& r) { serve(r); });
}

std::vector<std::vector<const ZipEntry*>> UnzipHost::slices(
    const std::vector<const ZipEntry*>& members) {
  std::vector<std::vector<const ZipEntry*>> out;
  std::size_t used = unpacker::map::kDirectoryBufferSize;
  for (const ZipEntry* e : members) {
    const std::size_t length = presented_length(*e);
    if (used + length > unpacker::map::kDirectoryBufferSize) {
      out.emplace_back();
      used = 0;
    }
    out.back().push_back(e);
    used += length;
  }
  return out;
}

void UnzipHost::present(std::vector<const ZipEntry*> members, std::uint64_t shift,
                        ExtentCursor* extents,
                        const std::vector<std::unique_ptr<MemberDecryption>>* decryptions,
                        const std::vector<std::uint64_t>* data_offsets) {
  members_ = std::move(members);
  shift_ = shift;
  extents_ = extents;
  position_ = 0;
  current_ = nullptr;
  walk_matched_ = true;
  encrypted_.clear();
  in_member_ = false;
  // The presented directory follows the last byte of the slice's members.
  std::uint64_t end = 0;
  for (const ZipEntry* e : members_) {
    std::uint64_t data_at = 0;
    if (data_offsets && e->index < data_offsets->size()) {
      data_at = (*data_offsets)[e->index];
    } else {
      const std::vector<std::uint8_t> header =
          window_.bytes(e->local_header + shift_, zip::kLocalHeaderLength);
      data_at = e->local_header + local_header_length(header).value_or(zip::kLocalHeaderLength);
    }
    end = std::max(end, data_at + e->compressed);
    MemberDecryption* d =
        decryptions && e->index < decryptions->size() ? (*decryptions)[e->index].get() : nullptr;
    const auto frame = encryption_frame(*e);
    if (d == nullptr || !frame) continue;
    encrypted_.push_back({.entry = e,
                          .data_at = data_at,
                          .payload = e->compressed - frame->header - frame->trailer,
                          .end = data_at + e->compressed,
                          .archive_at = data_at + frame->header + shift_,
                          .trailer = frame->trailer,
                          .decryption = d});
  }
  directory_at_ = static_cast<std::uint32_t>(end);

  std::vector<std::uint8_t> entries;
  for (const ZipEntry* e : members_) {
    const std::string_view name = presented_name(*e);
    // An encrypted member is presented as its decrypted data: its real method, its data's length.
    const Encrypted* x = encrypted_of(e);
    const ruo::zip::CentralEntry entry{
        .made_by = e->made_by,
        .flags = static_cast<std::uint16_t>(x ? e->flags & ~1u : e->flags),
        .method = x ? e->data_method() : e->method,
        .dos_time = e->dos_time,
        .dos_date = e->dos_date,
        .crc = e->crc,
        .compressed_size = static_cast<std::uint32_t>(x ? x->payload : e->compressed),
        .size = static_cast<std::uint32_t>(std::min<std::uint64_t>(e->uncompressed, 0xFFFFFFFEu)),
        .external_attributes = e->external,
        .local_header_offset = static_cast<std::uint32_t>(e->local_header),
    };
    ruo::zip::put_central_entry(entries, entry, name, static_cast<std::uint16_t>(name.size()));
  }
  const std::size_t total =
      std::max<std::size_t>(unpacker::map::kSearchBlock, entries.size() + zip::kEndRecordLength);
  synthetic_.assign(total - entries.size() - zip::kEndRecordLength, 0);
  const auto directory_offset = static_cast<std::uint32_t>(directory_at_ + synthetic_.size());
  synthetic_.insert(synthetic_.end(), entries.begin(), entries.end());
  ruo::zip::put(synthetic_,
                ruo::zip::end_record(static_cast<std::uint16_t>(members_.size()),
                                     static_cast<std::uint32_t>(entries.size()), directory_offset));
}

void UnzipHost::directory_read(std::span<const std::uint8_t> directory, std::uint16_t count) {
  const std::vector<WalkedEntry> walked = walked_entries(directory, count);
  walk_matched_ = walked.size() == members_.size();
}

void UnzipHost::member_started(std::uint16_t ordinal, std::span<const std::uint8_t> entry) {
  (void)entry;
  current_ = ordinal < members_.size() ? members_[ordinal] : nullptr;
  if (!current_) walk_matched_ = false;
  outcome_.reset();
  in_member_ = true;
}

void UnzipHost::member_ended(const unpacker::MemberOutcome& outcome) {
  outcome_ = outcome;
  in_member_ = false;
}

void UnzipHost::serve(Registers& r) {
  switch (r.ah()) {
    case function::kOpen:
      r.set_ax(kArchiveHandle);
      break;
    case function::kRead:
      if (r.bx() == kArchiveHandle) read(r);
      break;
    case function::kSeek:
      if (r.bx() == kArchiveHandle) seek(r);
      break;
    case function::kCreate:
      output_open_ = current_ != nullptr && sink_.begin(*current_);
      written_ = 0;
      r.set_ax(output_open_ ? kOutputHandle : kRefused);
      break;
    case function::kWrite:
      write(r);
      break;
    case function::kClose:
      if (r.bx() == kOutputHandle && output_open_) {
        output_open_ = false;
        Encrypted* x = encrypted_of(current_);
        // No outcome: the walk closed without saying how the data ended, which it never does.
        sink_.end(*current_, MemberEnd{.outcome = outcome_.value_or(unpacker::MemberOutcome{
                                           .status = unpacker::InflateStatus::bad_data}),
                                       .written = written_,
                                       .authentic = x == nullptr || finish_encrypted(*x)});
      }
      break;
    default:
      break;
  }
}

platform::LinearAddress UnzipHost::buffer(const Registers& r) const {
  return platform::real_mode_linear(static_cast<std::uint16_t>(r.eax >> 16), r.dx());
}

std::uint16_t UnzipHost::count_within_segment(const Registers& r) const {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(r.cx(), kSegmentSize - r.dx()));
}

UnzipHost::Encrypted* UnzipHost::encrypted_at(std::uint64_t position) {
  for (Encrypted& x : encrypted_)
    if (position >= x.data_at && position < x.end) return &x;
  return nullptr;
}

UnzipHost::Encrypted* UnzipHost::encrypted_of(const ZipEntry* e) {
  for (Encrypted& x : encrypted_)
    if (x.entry == e) return &x;
  return nullptr;
}

std::size_t UnzipHost::read_encrypted(Encrypted& x, std::span<std::uint8_t> into) {
  const std::uint64_t offset = position_ - x.data_at;
  // The data is decrypted in order: a read behind what was taken gives nothing.
  if (offset < x.taken || offset >= x.payload) return 0;
  if (x.taken < offset) {
    if (!skip_encrypted(archive_, x.archive_at + x.taken, offset - x.taken, *x.decryption))
      return 0;
    x.taken = offset;
  }
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), x.payload - offset));
  const std::size_t got = window_.read(x.archive_at + offset, into.first(want));
  x.decryption->decrypt(into.first(got));
  x.taken += got;
  return got;
}

bool UnzipHost::finish_encrypted(Encrypted& x) {
  if (x.trailer == 0) return true;
  if (!skip_encrypted(archive_, x.archive_at + x.taken, x.payload - x.taken, *x.decryption)) {
    return false;
  }
  x.taken = x.payload;
  const std::vector<std::uint8_t> code = archive_.bytes(x.archive_at + x.payload, x.trailer);
  return x.decryption->authentic(code);
}

void UnzipHost::read(Registers& r) {
  std::uint32_t count = count_within_segment(r);
  const auto into = extender_.machine().memory().bytes(buffer(r), count);
  std::size_t got = 0;
  if (Encrypted* x = position_ < directory_at_ ? encrypted_at(position_) : nullptr) {
    if (extents_) count = extents_->clip(position_, static_cast<std::uint16_t>(count));
    got = read_encrypted(*x, into.first(count));
  } else if (position_ < directory_at_) {
    count = std::min<std::uint64_t>(count, directory_at_ - position_);
    if (extents_) count = extents_->clip(position_, static_cast<std::uint16_t>(count));
    got = window_.read(position_ + shift_, into.first(count));
  } else if (in_member_) {
    // A member's data ends at its compressed size wherever it lies, also where the presented
    // directory follows it.
  } else if (position_ < presented_size()) {
    const std::size_t from = position_ - directory_at_;
    got = std::min<std::size_t>(count, synthetic_.size() - from);
    std::memcpy(into.data(), synthetic_.data() + from, got);
  }
  position_ += got;
  r.set_ax(static_cast<std::uint16_t>(got));
}

void UnzipHost::seek(Registers& r) {
  const std::uint32_t offset = std::uint32_t{r.cx()} << 16 | r.dx();
  std::uint32_t target = offset;
  if (r.al() == 1) target = static_cast<std::uint32_t>(position_) + offset;
  if (r.al() == 2) target = static_cast<std::uint32_t>(presented_size()) + offset;
  position_ = target;
  if (extents_) extents_->seek(position_);
  r.set_ax(static_cast<std::uint16_t>(target));
  r.set_dx(static_cast<std::uint16_t>(target >> 16));
}

void UnzipHost::write(Registers& r) {
  const std::uint16_t count = count_within_segment(r);
  if (r.bx() == kMessageHandle) {
    r.set_ax(count);
    return;
  }
  if (r.bx() != kOutputHandle || !output_open_) return;
  sink_.write(extender_.machine().memory().bytes(buffer(r), count));
  written_ += count;
  r.set_ax(count);
}

// ---------------------------------------------------------------------------------------------
// The command.

namespace {

struct Plan {
  const ZipEntry* entry = nullptr;
  std::string path;  // below the output directory
};

// What the command says: problems on `diagnostics` as they are met, one line each; the names of
// members done on `out`, buffered per member.
class Report {
 public:
  Report(const UnzipOptions& options, std::FILE* out, std::ostream& diagnostics)
      : options_(options), out_(out), diagnostics_(diagnostics) {}

  void member_problem(const ZipEntry& e, const std::string& why) {
    problem("member '" + printable(e.name) + "': " + why);
  }
  void problem(const std::string& what) {
    progress_.clear();
    std::fflush(out_);  // the lines keep their order where both go to one place
    diagnostics_ << "ruo-unzip: " << printable(options_.archive) << ": " << what << "\n";
    ++problems_;
  }
  void warning(const std::string& what) {
    progress_.clear();
    std::fflush(out_);
    diagnostics_ << "ruo-unzip: warning: " << printable(options_.archive) << ": " << what << "\n";
  }
  void line(const std::string& text) {
    if (options_.quiet) return;
    progress_.clear();
    std::string l = text + "\n";
    std::fwrite(l.data(), 1, l.size(), out_);
    if (progress_.enabled()) std::fflush(out_);
  }
  std::size_t problems() const { return problems_; }
  Progress& progress() { return progress_; }

 private:
  const UnzipOptions& options_;
  std::FILE* out_;
  std::ostream& diagnostics_;
  std::size_t problems_ = 0;
  Progress progress_{!options_.quiet && isatty(STDERR_FILENO) == 1};
};

std::string label(const UnzipOptions& o, const std::string& path) {
  if (!o.directory || o.directory->empty()) return printable(path);
  const std::string& d = *o.directory;
  return printable(d.back() == '/' ? d + path : d + "/" + path);
}

// Whether `target`, read from the folder of the link at `path`, stays below the output directory
// by its words alone (not absolute, never above it).
bool lexically_inside(const std::string& path, const std::string& target) {
  if (target.starts_with('/')) return false;
  long depth = static_cast<long>(std::count(path.begin(), path.end(), '/'));
  std::string_view rest = target;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

// The sink of an extraction: files and links below the output directory.
class ExtractSink : public MemberSink {
 public:
  ExtractSink(const UnzipOptions& options, OutputTree& tree, Report& report,
              const std::vector<std::string_view>& paths)
      : options_(options), tree_(tree), report_(report), paths_(paths) {}

  bool begin(const ZipEntry& e) override {
    const std::string& path = path_.assign(paths_[e.index]);
    link_target_.clear();
    if (e.is_symlink()) return true;
    Existing existing = Existing::none;
    const auto began = tree_.begin_file(path, existing, e.permissions());
    if (!began.ok()) {
      tree_.settle();
      report_.member_problem(e, label(options_, path) + ": " + began.cause());
      return false;
    }
    return existing == Existing::none;
  }
  void write(std::span<const std::uint8_t> bytes) override {
    report_.progress().add(bytes.size());
    if (!tree_.file_open()) {
      if (link_target_.size() + bytes.size() <= kLongestLinkTarget) {
        link_target_.append(bytes.begin(), bytes.end());
      }
      return;
    }
    tree_.write(bytes);
  }
  void end(const ZipEntry& e, const MemberEnd& how) override {
    report_.progress().member_done();
    const std::string& path = path_;  // begin's, as link_target_ is
    const std::string damaged = member_damage(e, how);
    if (!tree_.file_open()) {
      tree_.settle();
      end_link(e, path, damaged, how.written);
      return;
    }
    // Told once the file is in place, after the members before it.
    tree_.end_file_then(damaged.empty(), e.modification_time(),
                        [this, &e, damaged, where = label(options_, path)](const Result<>& placed) {
                          if (!damaged.empty()) {
                            report_.member_problem(e, damaged);
                          } else if (!placed.ok()) {
                            report_.member_problem(e, where + ": " + placed.cause());
                          } else {
                            report_.line(where);
                          }
                        });
  }

 private:
  void end_link(const ZipEntry& e, const std::string& path, const std::string& damaged,
                std::uint64_t written) {
    if (!damaged.empty()) {
      report_.member_problem(e, damaged);
      return;
    }
    const std::string to = "a symbolic link to '" + printable(link_target_) + "'";
    std::string refused;
    if (written > kLongestLinkTarget) {
      refused = "a symbolic link whose target is longer than " +
                std::to_string(kLongestLinkTarget) + " bytes";
    } else if (link_target_.empty()) {
      refused = "a symbolic link with an empty target";
    } else if (link_target_.find('\0') != std::string::npos) {
      refused = "a symbolic link whose target is not valid (it holds a NUL byte)";
    } else if (!lexically_inside(path, link_target_)) {
      refused = to + ", outside the output directory";
    } else if (!tree_.link_stays_inside(path, link_target_)) {
      refused = to + ", through another symbolic link";
    }
    if (!refused.empty()) {
      report_.member_problem(e, refused + "; not made");
      return;
    }
    Existing existing = Existing::none;
    if (const auto made = tree_.make_link(path, link_target_, existing); !made.ok()) {
      report_.member_problem(e, label(options_, path) + ": " + made.cause());
    } else if (existing == Existing::none) {
      report_.line(label(options_, path) + " -> " + printable(link_target_));
    }
  }

  const UnzipOptions& options_;
  OutputTree& tree_;
  Report& report_;
  const std::vector<std::string_view>& paths_;
  std::string path_;  // the member's path, from its begin, in one string used again
  std::string link_target_;
};

// The sink of -t (nothing written) and -p (the bytes to standard output).
class CheckSink : public MemberSink {
 public:
  CheckSink(const UnzipOptions& options, std::FILE* out, Report& report)
      : options_(options), out_(out), report_(report) {}
  bool begin(const ZipEntry&) override { return true; }
  void write(std::span<const std::uint8_t> bytes) override {
    report_.progress().add(bytes.size());
    if (options_.mode == UnzipMode::pipe) std::fwrite(bytes.data(), 1, bytes.size(), out_);
  }
  void end(const ZipEntry& e, const MemberEnd& how) override {
    report_.progress().member_done();
    const std::string damaged = member_damage(e, how);
    if (!damaged.empty()) {
      report_.member_problem(e, damaged);
    } else if (options_.mode == UnzipMode::test) {
      report_.line(printable(e.name) + ": OK");
    }
  }

 private:
  const UnzipOptions& options_;
  std::FILE* out_;
  Report& report_;
};

void list(const ZipDirectory& d, const UnzipOptions& o, std::FILE* out,
          std::vector<bool>& matched) {
  std::fprintf(out, "  Length      Date    Time    Name\n---------  ---------- -----   ----\n");
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (const ZipEntry& e : d.entries) {
    if (!o.selection.selects(e.name, &matched)) continue;
    const std::time_t t = static_cast<std::time_t>(e.modification_time());
    std::tm local{};
    localtime_r(&t, &local);
    std::fprintf(out, "%9llu  %04d-%02d-%02d %02d:%02d   %s\n",
                 static_cast<unsigned long long>(e.uncompressed), local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 printable(e.name).c_str());
    total += e.uncompressed;
    ++count;
  }
  std::fprintf(out, "---------                     -------\n%9llu                     %zu %s\n",
               static_cast<unsigned long long>(total), count, count == 1 ? "file" : "files");
}

// The module's offsets have 32 bits; what follows the last member must fit too.
bool module_reaches(const ZipEntry& e) {
  constexpr std::uint64_t kReach = 0xFFFF0000u;
  return e.local_header <= kReach && e.compressed <= kReach &&
         e.local_header + e.compressed + 0x10000 <= kReach;
}

// Who decodes a member.
enum class Decoder : std::uint8_t { module, host };

// Who can decode `e`, whose local header's first bytes are `header`; why no one can.
Result<Decoder> decoder_of(const ZipEntry& e, std::span<const std::uint8_t> header) {
  if (e.encrypted() && !encryption_frame(e)) {
    return failure("encrypted in a way that is not supported (strong encryption); not extracted");
  }
  const std::uint16_t method = e.data_method();
  if (method != kStored && method != kDeflated && !decoded_on_host(method)) {
    const std::string name = method_name(method);
    return failure("compression method " + std::to_string(method) +
                   (name.empty() ? "" : " (" + name + ")") + " is not supported");
  }
  if (e.zip64_incomplete) return failure("its ZIP64 sizes are missing; not extracted");
  // A stored member the module cannot reach is copied on the host.
  const Decoder decoder = decoded_on_host(method) || (method == kStored && !module_reaches(e))
                              ? Decoder::host
                              : Decoder::module;
  if (decoder == Decoder::module && !module_reaches(e)) {
    return failure("lies beyond 4 GiB, where the unpacker cannot reach; not extracted");
  }
  if (!local_header_length(header)) return failure("its local header is missing; not extracted");
  return decoder;
}

// The headers that follow closer than this are read with the one before them; one further away
// is read alone (a read of its own costs less than copying the data between).
constexpr std::uint64_t kNearHeader = 8 << 10;

// For each entry (by index), how far from its local header the plan's reader takes the archive
// when it reads there: through its name and the local headers and names of the entries after it
// in directory order while each lies within kNearHeader of the one before and all within the
// window; never the data of a large member, which the plan does not look at.
std::vector<std::size_t> header_reach(const std::vector<ZipEntry>& entries) {
  const auto header_end = [&](std::size_t k) {
    return entries[k].local_header + zip::kLocalHeaderLength + entries[k].raw_name.size();
  };
  std::vector<std::size_t> reach(entries.size());
  std::size_t last = 0;  // the last entry read with entry i
  for (std::size_t i = 0; i < entries.size(); ++i) {
    last = std::max(last, i);
    while (last + 1 < entries.size() &&
           entries[last + 1].local_header >= entries[last].local_header &&
           entries[last + 1].local_header - entries[last].local_header <= kNearHeader &&
           header_end(last + 1) - entries[i].local_header <= ArchiveWindow::kLength) {
      ++last;
    }
    reach[i] = static_cast<std::size_t>(std::min<std::uint64_t>(
        header_end(last) - entries[i].local_header, ArchiveWindow::kLength));
  }
  return reach;
}

// The local header's name of `e` (whose local header's first bytes are `header`) where it differs
// from the central one.
std::optional<std::string> local_name_differs(const ZipEntry& e,
                                              std::span<const std::uint8_t> header,
                                              std::uint64_t shift, ArchiveWindow& archive) {
  const std::size_t length =
      header[zip::kLocalNameLength] | std::size_t{header[zip::kLocalNameLength + 1]} << 8;
  const std::vector<std::uint8_t> name =
      archive.bytes(e.local_header + shift + zip::kLocalHeaderLength, length, length);
  if (std::string_view(reinterpret_cast<const char*>(name.data()), name.size()) == e.raw_name) {
    return std::nullopt;
  }
  return std::string(name.begin(), name.end());
}

// A unit of decoding: a run of the module's members that fits one presented archive, or one
// member the host decodes.
struct Unit {
  std::vector<const ZipEntry*> members;
  bool on_host = false;
};

// The most compressed bytes, bytes and members of a unit cut for several threads: enough to make
// the unit's launch cheap, few enough that the units spread over the threads, and that a unit's
// bytes fit the cap of its stream (UnitLimits), so that its worker need not wait for its turn.
constexpr std::uint64_t kUnitCompressed = 2 << 20;
constexpr std::uint64_t kUnitBytes = 4 << 20;
constexpr std::size_t kUnitMembers = 32;

// The members in member order as units: the module's runs in slices (cut further by
// kUnitCompressed, kUnitBytes and kUnitMembers where `spread`), each host member a unit of its own.
std::vector<Unit> cut_units(const std::vector<const ZipEntry*>& members,
                            const std::vector<Decoder>& decoders, bool spread) {
  std::vector<Unit> units;
  std::vector<const ZipEntry*> run;
  const auto end_run = [&] {
    for (std::vector<const ZipEntry*>& slice : UnzipHost::slices(run)) {
      if (!spread) {
        units.push_back({.members = std::move(slice)});
        continue;
      }
      std::uint64_t compressed = 0, bytes = 0;
      for (std::size_t k = 0; k < slice.size(); ++k) {
        const ZipEntry& e = *slice[k];
        if (k == 0 || compressed + e.compressed > kUnitCompressed ||
            bytes + e.uncompressed > kUnitBytes || units.back().members.size() >= kUnitMembers) {
          units.push_back({});
          compressed = bytes = 0;
        }
        units.back().members.push_back(&e);
        compressed += e.compressed;
        bytes += e.uncompressed;
      }
    }
    run.clear();
  };
  for (const ZipEntry* e : members) {
    if (decoders[e->index] == Decoder::module) {
      run.push_back(e);
      continue;
    }
    end_run();
    units.push_back({.members = {e}, .on_host = true});
  }
  end_run();
  return units;
}

// One thread's decoder of the module's units: its own PC, the module loaded in it, its host and
// its own cursor in the shared extents (whose selection follows the walk's seeks).
class UnitDecoding {
 public:
  UnitDecoding(const ArchiveFile& archive, MemberSink& sink, const MemberExtents& extents)
      : machine_(platform::MachineConfig{.extended_size = kExtendedSize}),
        image_(lay_out_program(machine_)),
        extender_(machine_, image_.layout),
        module_(machine_, image_.unpacker_segment, kMemoryFileServiceCode),
        host_(extender_, archive, sink),
        extents_(extents) {
    module_.load();
    host_.install(kMemoryFileServiceCode);
    module_.set_observer(&host_);
  }

  // Presents `members` and runs the module over them; false when its walk went astray.
  bool run(std::vector<const ZipEntry*> members, std::uint64_t shift,
           const std::vector<std::unique_ptr<MemberDecryption>>& decryptions,
           const std::vector<std::uint64_t>& data_offsets) {
    host_.present(std::move(members), shift, &extents_, &decryptions, &data_offsets);
    machine_.cpu().interrupts_enabled = true;
    host::launch_unpacker(extender_, image_.unpacker_segment);
    machine_.cpu().interrupts_enabled = false;
    return host_.walk_matched();
  }

 private:
  platform::Machine machine_;
  const ProgramImage image_;
  host::Extender extender_;
  unpacker::Module module_;
  UnzipHost host_;
  ExtentCursor extents_;
};

}  // namespace

std::string member_damage(const ZipEntry& e, const MemberEnd& how) {
  switch (how.outcome.status) {
    case unpacker::InflateStatus::bad_data:
      return "damaged: invalid compressed data";
    case unpacker::InflateStatus::out_of_input:
      return "damaged: the data ends early";
    case unpacker::InflateStatus::ok:
      break;
  }
  if (!how.authentic) return "damaged: its authentication code differs";
  if (how.written > e.uncompressed) {
    return "damaged: its data holds more than the " + std::to_string(e.uncompressed) +
           " bytes its entry says";
  }
  if (how.written < e.uncompressed) {
    return "damaged: its data holds " + std::to_string(how.written) + " bytes, its entry says " +
           std::to_string(e.uncompressed);
  }
  if (!how.outcome.crc_matches && !checked_by_code_alone(e)) {
    return e.encrypted() && !e.aes ? "damaged: the CRC differs (or the password is wrong)"
                                   : "damaged: the CRC differs";
  }
  return "";
}

void decode_on_host(const ZipEntry& e, const ArchiveFile& archive, std::uint64_t shift,
                    MemberDecryption* decryption, MemberSink& sink) {
  if (!sink.begin(e)) return;
  const std::vector<std::uint8_t> header =
      archive.bytes(e.local_header + shift, zip::kLocalHeaderLength);
  const EncryptionFrame frame =
      decryption ? encryption_frame(e).value_or(EncryptionFrame{}) : EncryptionFrame{};
  const std::uint64_t data_at = e.local_header + shift +
                                local_header_length(header).value_or(zip::kLocalHeaderLength) +
                                frame.header;
  const std::uint64_t payload = e.compressed >= frame.header + frame.trailer
                                    ? e.compressed - frame.header - frame.trailer
                                    : 0;
  const std::uint16_t method = e.data_method();
  std::unique_ptr<MethodDecoder> decoder = make_method_decoder(method, e.flags, e.uncompressed);

  std::uint32_t crc = 0xFFFFFFFFu;
  std::uint64_t written = 0;
  bool over = false;
  const MethodDecoder::Output out = [&](std::span<const std::uint8_t> bytes) {
    if (over) return;
    if (written + bytes.size() > e.uncompressed) {
      // More than the entry says: what fits goes out, then the member is damaged.
      bytes = bytes.first(static_cast<std::size_t>(e.uncompressed - written));
      over = true;
    }
    crc = unpacker::Crc32::update(crc, bytes);
    sink.write(bytes);
    written += bytes.size();
  };
  std::vector<std::uint8_t> buffer(1 << 16);
  MethodDecoder::Step step = MethodDecoder::Step::more;
  std::uint64_t at = 0;
  while (at < payload && step == MethodDecoder::Step::more && !over) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), payload - at));
    const std::size_t got = archive.read(data_at + at, std::span(buffer).first(want));
    if (got == 0) break;
    const auto piece = std::span(buffer).first(got);
    if (decryption) decryption->decrypt(piece);
    at += got;
    if (decoder) {
      step = decoder->decode(piece, out);
    } else {
      out(piece);  // stored
    }
  }
  if (!decoder && at == payload) step = MethodDecoder::Step::ended;
  bool authentic = true;
  if (decryption && frame.trailer != 0) {
    authentic = skip_encrypted(archive, data_at + at, payload - at, *decryption) &&
                decryption->authentic(archive.bytes(data_at + payload, frame.trailer));
  }
  unpacker::MemberOutcome outcome{.status = unpacker::InflateStatus::ok, .crc = ~crc};
  if (over) written = e.uncompressed + 1;
  if (step == MethodDecoder::Step::bad) outcome.status = unpacker::InflateStatus::bad_data;
  if (step == MethodDecoder::Step::more && !over) {
    outcome.status = unpacker::InflateStatus::out_of_input;
  }
  outcome.crc_matches = outcome.crc == e.crc;
  sink.end(e, MemberEnd{.outcome = outcome, .written = written, .authentic = authentic});
}

int run_unzip(const UnzipOptions& options, std::FILE* out, std::ostream& diagnostics) {
  const auto fail = [&](const std::string& what, const std::string& cause) {
    diagnostics << "ruo-unzip: " << printable(what) << ": " << cause << "\n";
    return 1;
  };

  auto opened = ArchiveFile::open(options.archive);
  if (!opened.ok()) return fail(options.archive, opened.cause());
  const ArchiveFile& archive = *opened;

  // The decoding threads, and as many placing threads as pay for them.
  const unsigned jobs = options.jobs != 0 ? options.jobs : usable_cpus();
  std::optional<OutputTree> tree;
  if (options.mode == UnzipMode::extract) {
    auto made = OutputTree::open(options.directory.value_or(""), options.overwrite,
                                 Placing::unnamed_where_possible, {}, default_placers(jobs));
    if (!made.ok()) return fail(options.directory.value_or("."), made.cause());
    tree.emplace(std::move(made).value());
  }

  auto read = read_zip_directory(archive, options.names);
  if (!read.ok()) return fail(options.archive, read.cause());
  const ZipDirectory& directory = *read;
  std::vector<bool> matched(options.selection.include.size());
  // The status at the end: damage wins over a pattern that matched nothing.
  const auto status = [&](std::size_t problems) {
    for (std::size_t i = 0; i < matched.size(); ++i) {
      if (matched[i]) continue;
      diagnostics << "ruo-unzip: " << printable(options.archive) << ": caution: no member matches '"
                  << printable(options.selection.include[i]) << "'\n";
    }
    if (problems != 0) return 1;
    return std::find(matched.begin(), matched.end(), false) != matched.end() ? ruo::kExitNoMatch
                                                                             : 0;
  };
  if (options.mode == UnzipMode::list) {
    list(directory, options, out, matched);
    std::fflush(out);
    if (directory.damage) {
      diagnostics << "ruo-unzip: " << printable(options.archive) << ": " << *directory.damage
                  << "\n";
    }
    return status(directory.damage ? 1 : 0);
  }

  Report report(options, out, diagnostics);
  if (tree) {
    tree->on_leftover_removed([&](const std::string& path) {
      report.warning(label(options, path) + ": a temporary file an earlier run left; removed");
    });
  }
  if (directory.shift != 0) {
    report.warning(std::to_string(directory.shift) +
                   " bytes before the archive (or within it); offsets moved by as many");
  }
  if (directory.damage) report.problem(*directory.damage);
  if (directory.oversize) report.warning(*directory.oversize);

  // The password, asked for once, before any member is decoded, where one is needed.
  std::shared_ptr<const Password> password = options.password;
  if (!password && options.password_file) {
    auto given = read_password_file(*options.password_file);
    if (!given.ok()) return fail(*options.password_file, given.cause());
    password = std::move(given).value();
  }
  bool asked = false;
  const auto password_for = [&](const ZipEntry& e) -> const Password* {
    if (!password && !asked && options.ask_password) {
      asked = true;
      password =
          ask_password("[" + printable(options.archive) + "] " + printable(e.name) + " password: ");
    }
    return password.get();
  };

  // The plan: which members are decoded, by whom, and where each goes.
  // A member's path is mostly its name or the start of it (a folder's, without its '/'); the
  // others are kept in `path_store`.
  std::vector<std::string_view> paths(directory.entries.size());
  NameStore path_store;
  std::vector<const ZipEntry*> members;
  std::vector<Decoder> decoders(directory.entries.size(), Decoder::module);
  std::vector<std::unique_ptr<MemberDecryption>> decryptions(directory.entries.size());
  std::vector<std::uint64_t> data_offsets(directory.entries.size());
  std::vector<const ZipEntry*> folders;
  MemberExtents extents;
  extents.reserve(directory.entries.size());
  std::uint64_t total_bytes = 0;
  std::vector<std::string> renamed;  // warnings told once the archive is not refused
  // The local headers, mostly in order; its window is given back before the decoding.
  std::optional<ArchiveWindow> plan_reader(std::in_place, archive);
  const std::vector<std::size_t> reach = header_reach(directory.entries);
  for (const ZipEntry& e : directory.entries) {
    if (!options.selection.selects(e.name, &matched)) continue;
    if (options.mode == UnzipMode::extract) {
      const auto path = member_path(e.name, options.flat, e.from_dos_family());
      if (!path.ok()) {
        report.member_problem(e, path.cause() + "; not extracted");
        continue;
      }
      const MemberPath& p = *path;
      if (p.path.empty()) {
        // "./": the output directory itself.
        if (e.is_directory() || e.uncompressed == 0) continue;
        report.member_problem(e, "its name is unsafe; not extracted");
        continue;
      }
      if (p.dropped_parts) {
        report.warning("member '" + printable(e.name) + "': a leading '/' or '..' dropped; " +
                       "extracted as '" + printable(p.path) + "'");
      }
      paths[e.index] =
          e.name.starts_with(p.path) ? e.name.substr(0, p.path.size()) : path_store.keep(p.path);
    }
    if (e.is_directory()) {
      if (options.mode == UnzipMode::extract && !options.flat) folders.push_back(&e);
      continue;
    }
    const std::vector<std::uint8_t> header = plan_reader->bytes(
        e.local_header + directory.shift, zip::kLocalHeaderLength, reach[e.index]);
    const auto decoder = decoder_of(e, header);
    if (!decoder.ok()) {
      report.member_problem(e, decoder.cause());
      continue;
    }
    if (const auto local = local_name_differs(e, header, directory.shift, *plan_reader)) {
      renamed.push_back("member '" + printable(e.name) + "': its local header names it '" +
                        printable(*local) + "'; the central directory's name is used");
    }
    const std::uint64_t data_at = e.local_header + *local_header_length(header);
    if (e.encrypted()) {
      const Password* given = password_for(e);
      if (given == nullptr) {
        report.member_problem(e,
                              "encrypted, and no password was given (-P or --password-file); "
                              "not extracted");
        continue;
      }
      const EncryptionFrame frame = *encryption_frame(e);
      if (e.compressed < frame.header + frame.trailer) {
        report.member_problem(e, "damaged: shorter than its encryption header");
        continue;
      }
      auto opened_decryption = open_decryption(
          e, *given, plan_reader->bytes(data_at + directory.shift, frame.header, frame.header));
      if (!opened_decryption.ok()) {
        report.member_problem(e, opened_decryption.cause() + "; not extracted");
        continue;
      }
      decryptions[e.index] = std::move(opened_decryption).value();
    }
    extents.add(e.name, e.local_header, data_at + e.compressed);
    data_offsets[e.index] = data_at;
    decoders[e.index] = *decoder;
    members.push_back(&e);
    total_bytes += e.uncompressed;
  }
  if (const auto why = extents.overlap(directory.directory_offset,
                                       directory.directory_offset + directory.directory_size)) {
    report.problem(*why + " (possible zip bomb); nothing extracted");
    return status(1);
  }
  plan_reader.reset();
  for (const std::string& warning : renamed)
    report.warning(warning);

  std::optional<ExtractSink> extract;
  std::optional<CheckSink> check;
  MemberSink* sink = nullptr;
  if (tree) {
    sink = &extract.emplace(options, *tree, report, paths);
  } else {
    sink = &check.emplace(options, out, report);
  }
  // Before the first member is told (with several threads, while they decode): the folders, whose
  // answers come first. With several threads they are made on a thread of their own while the
  // files are begun, each file waiting for the folders it could meet.
  const auto first = [&] {
    std::vector<std::string> folder_paths;
    folder_paths.reserve(folders.size());
    for (const ZipEntry* e : folders)
      folder_paths.emplace_back(paths[e->index]);
    OutputTree::Told told = [&](std::size_t i, const Result<>& made) {
      if (!made.ok()) {
        report.member_problem(*folders[i], label(options, std::string(paths[folders[i]->index])) +
                                               ": " + made.cause());
      }
    };
    if (!folder_paths.empty() && jobs > 1) {
      tree->make_folders_meanwhile(std::move(folder_paths), std::move(told));
    } else {
      for (std::size_t i = 0; i < folder_paths.size(); ++i)
        told(i, tree->make_folder(folder_paths[i]));
    }
    report.progress().start(total_bytes, members.size());
  };

  // In member order: runs of the module's members in slices, the host's members between them;
  // on several threads, slices cut further so that the work spreads.
  const std::vector<Unit> units = cut_units(members, decoders, jobs > 1);
  const MakeUnitDecoder make = [&](MemberSink& unit_sink) -> UnitDecoder {
    auto decoding = std::make_shared<UnitDecoding>(archive, unit_sink, extents);
    return [&, decoding](std::size_t u) {
      const Unit& unit = units[u];
      if (unit.on_host) {
        const ZipEntry& e = *unit.members.front();
        decode_on_host(e, archive, directory.shift, decryptions[e.index].get(), unit_sink);
        return true;
      }
      return decoding->run(unit.members, directory.shift, decryptions, data_offsets);
    };
  };
  decode_units(
      units.size(), jobs, make, *sink,
      [&] {
        if (tree) tree->settle();
        report.problem("internal error: the unpacker's walk went astray");
      },
      {}, nullptr, first);
  // Every file in place and told before the run ends.
  if (tree) tree->settle();
  report.progress().clear();
  std::fflush(out);

  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const std::string path(paths[(*it)->index]);
    if (const auto finished =
            tree->finish_folder(path, (*it)->permissions(), (*it)->modification_time());
        !finished.ok()) {
      report.member_problem(**it, label(options, path) + ": " + finished.cause());
    }
  }
  if (options.mode == UnzipMode::test && report.problems() == 0) {
    report.line("no errors in the " + std::to_string(members.size()) +
                (members.size() == 1 ? " member tested" : " members tested"));
  }
  std::fflush(out);
  return status(report.problems());
}

}  // namespace ruo::app
