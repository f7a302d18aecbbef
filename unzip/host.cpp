#include "unzip/host.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "app/program_image.hpp"
#include "host/unpacker_launch.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker/zip_format.hpp"
#include "unzip/progress.hpp"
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

}  // namespace

UnzipHost::UnzipHost(host::Extender& extender, const ArchiveFile& archive, MemberSink& sink)
    : extender_(extender), archive_(archive), sink_(sink) {}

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
                        MemberExtents* extents) {
  members_ = std::move(members);
  shift_ = shift;
  extents_ = extents;
  position_ = 0;
  current_ = nullptr;
  walk_matched_ = true;

  // The presented directory follows the last byte of the slice's members.
  std::uint64_t end = 0;
  for (const ZipEntry* e : members_) {
    const std::vector<std::uint8_t> header =
        archive_.bytes(e->local_header + shift_, zip::kLocalHeaderLength);
    const std::uint64_t length = local_header_length(header).value_or(zip::kLocalHeaderLength);
    end = std::max(end, e->local_header + length + e->compressed);
  }
  directory_at_ = static_cast<std::uint32_t>(end);

  std::vector<std::uint8_t> entries;
  for (const ZipEntry* e : members_) {
    const std::string_view name = presented_name(*e);
    const tools::zip::CentralEntry entry{
        .made_by = e->made_by,
        .flags = e->flags,
        .method = e->method,
        .dos_time = e->dos_time,
        .dos_date = e->dos_date,
        .crc = e->crc,
        .compressed_size = static_cast<std::uint32_t>(e->compressed),
        .size = static_cast<std::uint32_t>(std::min<std::uint64_t>(e->uncompressed, 0xFFFFFFFEu)),
        .external_attributes = e->external,
        .local_header_offset = static_cast<std::uint32_t>(e->local_header),
    };
    tools::zip::put_central_entry(entries, entry, name, static_cast<std::uint16_t>(name.size()));
  }
  const std::size_t total =
      std::max<std::size_t>(unpacker::map::kSearchBlock, entries.size() + zip::kEndRecordLength);
  synthetic_.assign(total - entries.size() - zip::kEndRecordLength, 0);
  const auto directory_offset = static_cast<std::uint32_t>(directory_at_ + synthetic_.size());
  synthetic_.insert(synthetic_.end(), entries.begin(), entries.end());
  tools::zip::put(synthetic_, tools::zip::end_record(static_cast<std::uint16_t>(members_.size()),
                                                     static_cast<std::uint32_t>(entries.size()),
                                                     directory_offset));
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
}

void UnzipHost::member_ended(const unpacker::MemberOutcome& outcome) {
  outcome_ = outcome;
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
        // No outcome: the walk closed without saying how the data ended, which it never does.
        sink_.end(
            *current_,
            outcome_.value_or(unpacker::MemberOutcome{.status = unpacker::InflateStatus::bad_data}),
            written_);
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

void UnzipHost::read(Registers& r) {
  std::uint32_t count = count_within_segment(r);
  const auto into = extender_.machine().memory().bytes(buffer(r), count);
  std::size_t got = 0;
  if (position_ < directory_at_) {
    count = std::min<std::uint64_t>(count, directory_at_ - position_);
    if (extents_) count = extents_->clip(position_, static_cast<std::uint16_t>(count));
    got = archive_.read(position_ + shift_, into.first(count));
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

std::string damage(const unpacker::MemberOutcome& outcome) {
  switch (outcome.status) {
    case unpacker::InflateStatus::bad_data:
      return "damaged: invalid compressed data";
    case unpacker::InflateStatus::out_of_input:
      return "damaged: the data ends early";
    case unpacker::InflateStatus::ok:
      break;
  }
  return outcome.crc_matches ? "" : "damaged: the CRC differs";
}

// The sink of an extraction: files and links below the output directory.
class ExtractSink : public MemberSink {
 public:
  ExtractSink(const UnzipOptions& options, OutputTree& tree, Report& report,
              const std::vector<std::string>& paths)
      : options_(options), tree_(tree), report_(report), paths_(paths) {}

  bool begin(const ZipEntry& e) override {
    const std::string& path = paths_[e.index];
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
  void end(const ZipEntry& e, const unpacker::MemberOutcome& outcome, std::uint64_t) override {
    report_.progress().member_done();
    const std::string& path = paths_[e.index];
    const std::string damaged = damage(outcome);
    if (!tree_.file_open()) {
      tree_.settle();
      end_link(e, path, damaged);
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
  void end_link(const ZipEntry& e, const std::string& path, const std::string& damaged) {
    if (!damaged.empty()) {
      report_.member_problem(e, damaged);
      return;
    }
    if (link_target_.size() != e.uncompressed || link_target_.find('\0') != std::string::npos ||
        !tree_.link_stays_inside(path, link_target_)) {
      report_.member_problem(e, "a symbolic link to '" + printable(link_target_) +
                                    "', outside the output directory; not made");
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
  const std::vector<std::string>& paths_;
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
  void end(const ZipEntry& e, const unpacker::MemberOutcome& outcome, std::uint64_t) override {
    report_.progress().member_done();
    const std::string damaged = damage(outcome);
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

void list(const ZipDirectory& d, const UnzipOptions& o, std::FILE* out) {
  std::fprintf(out, "  Length      Date    Time    Name\n---------  ---------- -----   ----\n");
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (const ZipEntry& e : d.entries) {
    if (!o.selection.selects(e.name)) continue;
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

// Whether the module can extract `e`; why not.
Result<> supported(const ZipEntry& e, std::uint64_t shift, const ArchiveFile& archive) {
  if (e.encrypted()) return failure("encrypted; not extracted");
  if (e.method != kStored && e.method != kDeflated) {
    const std::string name = method_name(e.method);
    return failure("compression method " + std::to_string(e.method) +
                   (name.empty() ? "" : " (" + name + ")") + " is not supported");
  }
  if (e.zip64_incomplete) return failure("its ZIP64 sizes are missing; not extracted");
  // The module's offsets have 32 bits; what follows the last member must fit too.
  constexpr std::uint64_t kReach = 0xFFFF0000u;
  if (e.local_header > kReach || e.compressed > kReach ||
      e.local_header + e.compressed + 0x10000 > kReach) {
    return failure("lies beyond 4 GiB, where the unpacker cannot reach; not extracted");
  }
  const std::vector<std::uint8_t> header =
      archive.bytes(e.local_header + shift, zip::kLocalHeaderLength);
  if (!local_header_length(header)) return failure("its local header is missing; not extracted");
  return {};
}

}  // namespace

int run_unzip(const UnzipOptions& options, std::FILE* out, std::ostream& diagnostics) {
  const auto fail = [&](const std::string& what, const std::string& cause) {
    diagnostics << "ruo-unzip: " << printable(what) << ": " << cause << "\n";
    return 1;
  };

  auto opened = ArchiveFile::open(options.archive);
  if (!opened.ok()) return fail(options.archive, opened.cause());
  const ArchiveFile& archive = *opened;

  std::optional<OutputTree> tree;
  if (options.mode == UnzipMode::extract) {
    auto made = OutputTree::open(options.directory.value_or(""), options.overwrite);
    if (!made.ok()) return fail(options.directory.value_or("."), made.cause());
    tree.emplace(std::move(made).value());
  }

  auto read = read_zip_directory(archive);
  if (!read.ok()) return fail(options.archive, read.cause());
  const ZipDirectory& directory = *read;
  if (options.mode == UnzipMode::list) {
    list(directory, options, out);
    return 0;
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
  if (directory.entries.size() < directory.recorded_entries) {
    report.problem("the central directory holds " + std::to_string(directory.entries.size()) +
                   " entries, its end record says " + std::to_string(directory.recorded_entries));
  }

  // The plan: which members the module extracts, and where each goes.
  std::vector<std::string> paths(directory.entries.size());
  std::vector<const ZipEntry*> members;
  std::vector<const ZipEntry*> folders;
  MemberExtents extents;
  std::uint64_t total_bytes = 0;
  for (const ZipEntry& e : directory.entries) {
    if (!options.selection.selects(e.name)) continue;
    if (options.mode == UnzipMode::extract) {
      const auto path = member_path(e.name, options.flat);
      if (!path.ok()) {
        report.member_problem(e, path.cause() + "; not extracted");
        continue;
      }
      const MemberPath& p = *path;
      if (p.dropped_parts) {
        report.warning("member '" + printable(e.name) + "': a leading '/' or '..' dropped; " +
                       "extracted as '" + printable(p.path) + "'");
      }
      paths[e.index] = p.path;
    }
    if (e.is_directory()) {
      if (options.mode == UnzipMode::extract && !options.flat) folders.push_back(&e);
      continue;
    }
    if (const auto can = supported(e, directory.shift, archive); !can.ok()) {
      report.member_problem(e, can.cause());
      continue;
    }
    const std::vector<std::uint8_t> header =
        archive.bytes(e.local_header + directory.shift, zip::kLocalHeaderLength);
    extents.add(e.name, e.local_header,
                e.local_header + *local_header_length(header) + e.compressed);
    members.push_back(&e);
    total_bytes += e.uncompressed;
  }
  if (const auto why = extents.overlap(directory.directory_offset,
                                       directory.directory_offset + directory.directory_size)) {
    report.problem(*why + " (possible zip bomb); nothing extracted");
    return 1;
  }

  for (const ZipEntry* e : folders) {
    if (const auto made = tree->make_folder(paths[e->index]); !made.ok()) {
      report.member_problem(*e, label(options, paths[e->index]) + ": " + made.cause());
    }
  }

  platform::Machine machine(platform::MachineConfig{.extended_size = kExtendedSize});
  const ProgramImage image = lay_out_program(machine);
  host::Extender extender(machine, image.layout);
  unpacker::Module module(machine, image.unpacker_segment, kMemoryFileServiceCode);
  module.load();

  std::optional<ExtractSink> extract;
  std::optional<CheckSink> check;
  MemberSink* sink = nullptr;
  if (tree) {
    sink = &extract.emplace(options, *tree, report, paths);
  } else {
    sink = &check.emplace(options, out, report);
  }
  UnzipHost host(extender, archive, *sink);
  host.install(kMemoryFileServiceCode);
  module.set_observer(&host);
  report.progress().start(total_bytes, members.size());

  for (std::vector<const ZipEntry*>& slice : UnzipHost::slices(members)) {
    host.present(std::move(slice), directory.shift, &extents);
    machine.cpu().interrupts_enabled = true;
    host::launch_unpacker(extender, image.unpacker_segment);
    machine.cpu().interrupts_enabled = false;
    if (!host.walk_matched()) {
      if (tree) tree->settle();
      report.problem("internal error: the unpacker's walk went astray");
    }
  }
  // Every file in place and told before the run ends.
  if (tree) tree->settle();
  report.progress().clear();
  std::fflush(out);

  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const std::string& path = paths[(*it)->index];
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
  return report.problems() == 0 ? 0 : 1;
}

}  // namespace ruo::app
