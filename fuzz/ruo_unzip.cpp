// Fuzz harness: the bytes as an archive given to ruo-unzip, extracted into a fresh directory
// through ruo-unzip's host (the unpacker module over real files through the hosted DOS).
//
// The scratch directory holds the archive, a file "outside" and the output directory "out", in
// which a symbolic link "link" points at "outside". Checked after every run: the scratch directory
// holds exactly these, "outside" is unchanged, the link still points where it did, "out" holds
// nothing but regular files besides the link, and they hold no more bytes than the archive's
// bytes could inflate to (deflate expands at most 1,032 times; each member reads only its own
// bytes of the archive). Every run must end (libFuzzer's -timeout).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>

#include "app/unzip_host.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using ruo::fuzz::fail;

constexpr char kOutsideText[] = "outside the output directory";
// Deflate's largest expansion: a 258-byte match in two bits of code.
constexpr std::uintmax_t kDeflateExpansion = 1'032;
// What a member may add beyond that: a match that ends past the window's end.
constexpr std::uintmax_t kPerMemberSlack = 258;
constexpr std::uintmax_t kMemberLimit = 0xFFFF;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The module's messages go to standard output; libFuzzer reports on standard error.
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) fail("cannot silence standard output");
  close(null);
  return 0;
}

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

  std::ostringstream diagnostics;
  const int status = ruo::app::run_unzip(archive.string(), out.string(), diagnostics);
  if (status != 0 && status != 1) fail("ruo-unzip ended with status %d", status);
  if (status == 1 && diagnostics.str().empty()) fail("status 1 without a line saying why");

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
  for (const fs::directory_entry& e : fs::directory_iterator(out)) {
    const fs::file_status s = fs::symlink_status(e.path());
    if (e.path().filename() == "link") {
      if (!fs::is_symlink(s) || fs::read_symlink(e.path()) != "../outside") {
        fail("the symbolic link in the output directory was replaced");
      }
      continue;
    }
    if (!fs::is_regular_file(s)) fail("the output directory holds a non-file %s", e.path().c_str());
    written += fs::file_size(e.path());
    ++files;
  }
  if (files > kMemberLimit) fail("more files than a directory can list entries");
  const std::uintmax_t bound = kDeflateExpansion * size + kPerMemberSlack * (files + 1);
  if (written > bound) {
    fail("%ju bytes extracted from an archive of %zu bytes (bound %ju)", written, size, bound);
  }
  return 0;
}
