/*
 * Keeps a recording apart from its final name until it is complete. The constructor resolves the
 * target, refuses a directory or an unwanted replacement, clears leftovers and opens a locked file
 * in the target's folder, without a name where the system allows it. put_in_place() then syncs
 * that file, gives it a temporary name if it has none and renames it over the target. fd_ and
 * temporary_ record what is still to be undone, and discard() undoes it.
 */
#include "record/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/leftover_file.hpp"
#include "frontend/frontend.hpp"
#include "frontend/png_file.hpp"
#include "record/settings.hpp"

namespace ruo::record {

namespace {

constexpr int kLongestSymlinkChain = 40;  // as the kernel's own limit
constexpr int kTemporaryNameAttempts = 100;

// A bare name such as "clip.gif" has an empty parent path, which open() would reject, so it
// becomes ".".
std::filesystem::path folder_of(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// `file` with the symlinks of its last part followed (the folders are the kernel's to follow).
std::filesystem::path followed(const std::filesystem::path& file) {
  std::filesystem::path at = file;
  for (int step = 0; step < kLongestSymlinkChain; ++step) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error))) return at;
    const std::filesystem::path to = std::filesystem::read_symlink(at, error);
    if (error) return at;
    // A relative link counts from the folder that holds it: a/b pointing to c gives a/c.
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return at;  // a loop: opening it says ELOOP
}

// NAME and PID of ".NAME.PID.N.tmp"; false for other names.
bool parse_temporary_name(std::string_view name, std::string_view& file, pid_t& pid) {
  // ".clip.gif.123.0.tmp" loses its first dot and ".tmp" (5 characters), then is split from the
  // right: attempt 0, PID 123, file "clip.gif". Working from the right lets the file name contain
  // dots itself.
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  name = name.substr(1, name.size() - 5);
  const auto last = name.rfind('.');
  if (last == std::string_view::npos) return false;
  const std::string_view attempt = name.substr(last + 1);
  name = name.substr(0, last);
  const auto second = name.rfind('.');
  if (second == std::string_view::npos || attempt.empty()) return false;
  for (const char c : attempt)
    if (c < '0' || c > '9') return false;
  const std::string_view number = name.substr(second + 1);
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), pid);
  if (ec != std::errc{} || end != number.data() + number.size() || pid <= 0) return false;
  file = name.substr(0, second);
  return !file.empty();
}

}  // namespace

void remove_leftovers(const std::filesystem::path& folder) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    std::string_view file;
    pid_t pid = 0;
    if (!parse_temporary_name(name, file, pid) || pid == getpid()) continue;
    if (!container_of(std::filesystem::path(std::string(file)))) continue;
    // A lock that is taken belongs to a recording still being written, whatever its PID says;
    // a free lock with a living PID may be a writer that has not locked it yet.
    remove_unlocked_file(dir, name, [pid] { return kill(pid, 0) != 0 && errno == ESRCH; });
  }
  close(dir);
}

OutputFile::OutputFile(const std::filesystem::path& named, bool replace)
    : named_(named), target_(followed(named)) {
  struct stat existing {};
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) fail(std::strerror(EISDIR));
  if (!replace) {
    std::error_code error;
    // A dangling symlink fails stat() but still counts as existing, so it too needs --force.
    if (exists || std::filesystem::is_symlink(std::filesystem::symlink_status(named, error))) {
      fail("already exists (--force replaces it)");
    }
  }
  remove_leftovers(folder_of(target_));
  fd_ = open(folder_of(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  // These three errors are taken to mean that unnamed files are not available here; the loop below
  // then creates a named one, with O_EXCL so that an existing file is never opened.
  if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    fail(std::strerror(errno));
  }
  for (int attempt = 0; fd_ < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
    const std::filesystem::path name = frontend::name_beside(target_, attempt);
    fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) temporary_ = name;
    if (fd_ < 0 && errno != EEXIST) fail(std::strerror(errno));
  }
  if (fd_ < 0) fail(std::strerror(EEXIST));
  // The lock tells remove_leftovers() in other processes that this file is in use. A replaced file
  // passes on its permission bits: 0100644 & 07777 is 0644.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0 ||
      (exists && fchmod(fd_, existing.st_mode & 07777) != 0)) {
    const int cause = errno;
    // The destructor does not run when a constructor throws, so cleanup happens here, after errno
    // is saved from the calls it makes.
    discard();
    fail(std::strerror(cause));
  }
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void OutputFile::put_in_place() {
  // Syncing comes before the rename, so the target's name does not come to stand for data that
  // failed to reach the disk.
  int cause = fsync(fd_) == 0 ? 0 : errno;
  if (cause == 0 && temporary_.empty()) {
    // The file gets its temporary name only now, through its descriptor.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < kTemporaryNameAttempts && temporary_.empty(); ++attempt) {
      const std::filesystem::path name = frontend::name_beside(target_, attempt);
      // linkat() cannot replace an existing file, hence a temporary name first and a rename after
      // it.
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = name;
      } else if (errno != EEXIST) {
        cause = errno;
        break;
      }
    }
    if (cause == 0 && temporary_.empty()) cause = EEXIST;
  }
  if (cause == 0 && std::rename(temporary_.c_str(), target_.c_str()) != 0) cause = errno;
  if (cause == 0) temporary_.clear();
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (cause == 0 && !closed) cause = errno;
  if (cause == 0) return;
  discard();
  fail(std::strerror(cause));
}

void OutputFile::fail(const std::string& cause) const {
  throw frontend::FrontendError(named_.string() + ": " + cause);
}

}  // namespace ruo::record
