// Fuzz harness: the bytes as an archive given to ruo-unzip, extracted into a fresh directory
// through ruo-unzip's host (the unpacker module on slices the host presents, the host's own
// decoders of bzip2, LZMA, xz and zstd, output through the host's folders, temporary files and
// links), with the password "secret" (the seeds' encrypted members have it). Inputs of odd length
// run with -o (replace).
//
// The scratch directory holds the archive, a file "outside" and the output directory "out", in
// which a symbolic link "link" points at "outside". Checked after every run: the scratch directory
// holds exactly these, "outside" is unchanged, the link still points where it did unless -o
// replaced it (nothing is ever written through it), "out" holds only folders, regular files and
// symbolic links whose targets stay inside "out", every file and link in it is one the run said it
// made (a line of its output names it: anything else, a temporary file above all, was left
// behind), and the files hold no more bytes than the archive's bytes could inflate to (deflate
// expands at most 1,032 times; each member reads only its own bytes of the archive). Every run
// must end (libFuzzer's -timeout).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "unpacker/crc32.hpp"
#include "unzip/host.hpp"
#include "unzip/names.hpp"

namespace {

namespace fs = std::filesystem;
using ruo::fuzz::fail;

constexpr char kOutsideText[] = "outside the output directory";
// Deflate's largest expansion: a 258-byte match in two bits of code.
constexpr std::uintmax_t kDeflateExpansion = 1'032;
// What a member may add beyond that: a match that ends past the window's end.
constexpr std::uintmax_t kPerMemberSlack = 258;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a link at `link` (relative to out) with `target` stays inside out, read lexically.
bool stays_inside(const fs::path& link, const fs::path& target) {
  if (target.is_absolute()) return false;
  int depth = 0;
  for (const auto& part : link.parent_path()) {
    if (!part.empty() && part != ".") ++depth;
  }
  for (const auto& part : target) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

// The lines the run wrote to its output.
class CapturedOutput {
 public:
  CapturedOutput() : file_(open_memstream(&text_, &size_)) {
    if (file_ == nullptr) fail("cannot open a memory stream");
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput() {
    std::fclose(file_);
    std::free(text_);
  }
  std::FILE* file() { return file_; }
  std::set<std::string> lines() {
    std::fflush(file_);
    std::set<std::string> out;
    std::istringstream in(std::string(text_, size_));
    for (std::string line; std::getline(in, line);)
      out.insert(line);
    return out;
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Whether a line of the run's output says it made the file or link `path`: its name, or, for a
// link, its name and " -> " and the target.
bool said_made(const std::set<std::string>& lines, const std::string& path) {
  const std::string name = ruo::app::printable(path);
  const auto it = lines.lower_bound(name);
  return it != lines.end() && (*it == name || it->starts_with(name + " -> "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& scratch = ruo::fuzz::scratch_directory();
  const fs::path archive = scratch / "archive.zip";
  const fs::path outside = scratch / "outside";
  const fs::path out = scratch / "out";
  fs::remove_all(out);
  fs::create_directory(out);
  fs::create_symlink("../outside", out / "link");
  ruo::fuzz::write_file(
      outside, {reinterpret_cast<const std::uint8_t*>(kOutsideText), sizeof kOutsideText - 1});
  ruo::fuzz::write_file(archive, {data, size});

  ruo::app::UnzipOptions options;
  options.archive = archive.string();
  options.directory = out.string();
  static const auto password = std::make_shared<const ruo::app::Password>("secret");
  options.password = password;
  if (size % 2 == 1) options.overwrite = ruo::app::Overwrite::replace;
  // A third of the inputs decoded on two threads (where they make more than one unit).
  options.jobs = size % 3 == 0 ? 2 : 1;
  std::ostringstream diagnostics;
  CapturedOutput output;
  const int status = ruo::app::run_unzip(options, output.file(), diagnostics);
  const std::set<std::string> lines = output.lines();
  if (status != 0 && status != 1) fail("ruo-unzip ended with status %d", status);
  if (status == 1 && diagnostics.str().empty()) fail("status 1 without a line saying why");

  // The honesty rule: status 0 only when every file member came out whole, at its entry's size
  // and CRC (the last of several of one name, which replaced the others with -o).
  if (status == 0) {
    auto opened = ruo::app::ArchiveFile::open(archive.string());
    if (!opened.ok()) fail("status 0 for an archive that cannot be opened");
    auto directory = ruo::app::read_zip_directory(*opened);
    if (!directory.ok()) fail("status 0 for an archive whose directory cannot be read");
    std::map<std::string, const ruo::app::ZipEntry*> last;
    for (const ruo::app::ZipEntry& e : directory->entries) {
      if (e.is_directory()) continue;
      const auto path = ruo::app::member_path(e.name, false, e.from_dos_family());
      if (!path.ok()) fail("status 0, but member %zu was refused", e.index);
      if (path->path.empty()) continue;
      last[path->path] = &e;
    }
    for (const auto& [path, e] : last) {
      if (e->is_symlink()) continue;
      const fs::path file = out / path;
      if (!fs::is_regular_file(fs::symlink_status(file))) {
        fail("status 0, but member %zu is not in place", e->index);
      }
      const std::string bytes = read_text(file);
      if (bytes.size() != e->uncompressed) {
        fail("status 0, but member %zu has %zu bytes, its entry %ju", e->index, bytes.size(),
             static_cast<std::uintmax_t>(e->uncompressed));
      }
      const std::uint32_t crc = ~ruo::unpacker::Crc32::update(
          0xFFFFFFFFu, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      if (crc != e->crc && !ruo::app::checked_by_code_alone(*e)) {
        fail("status 0, but member %zu's CRC differs from its entry's", e->index);
      }
    }
  }

  std::set<std::string> top;
  for (const fs::directory_entry& e : fs::directory_iterator(scratch))
    top.insert(e.path().filename().string());
  if (top != std::set<std::string>{"archive.zip", "outside", "out"}) {
    fail("the scratch directory holds %zu entries, not the archive, outside and out", top.size());
  }
  if (!fs::is_regular_file(fs::symlink_status(outside)) || read_text(outside) != kOutsideText) {
    fail("the file outside the output directory was changed");
  }
  std::uintmax_t written = 0;
  std::uintmax_t files = 0;
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = it->path().lexically_relative(out);
    const fs::file_status s = fs::symlink_status(it->path());
    if (relative == "link") {
      const bool kept = fs::is_symlink(s) && fs::read_symlink(it->path()) == "../outside";
      if (kept) continue;
      // With -o a member named "link" may replace the link itself (never what it points at).
      if (options.overwrite != ruo::app::Overwrite::replace) {
        fail("the symbolic link in the output directory was replaced");
      }
    }
    if (!fs::is_directory(s) && !said_made(lines, it->path().string())) {
      fail("a file the run did not say it made was left: %s", relative.c_str());
    }
    if (fs::is_symlink(s)) {
      if (!stays_inside(relative, fs::read_symlink(it->path()))) {
        fail("a symbolic link leads outside: %s", relative.c_str());
      }
      continue;
    }
    if (fs::is_directory(s)) continue;
    if (!fs::is_regular_file(s)) fail("the output directory holds a non-file %s", relative.c_str());
    written += fs::file_size(it->path());
    ++files;
  }
  const std::uintmax_t bound = kDeflateExpansion * size + kPerMemberSlack * (files + 1);
  if (written > bound) {
    fail("%ju bytes extracted from an archive of %zu bytes (bound %ju)", written, size, bound);
  }
  return 0;
}
