/*
 * Claims the file before deleting it: open, lock without waiting, ask `gone`, compare inode and
 * device with what the name now shows, then unlink. A step that fails gives false.
 */
#include "base/leftover_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ruo {

bool remove_unlocked_file(int folder, const std::string& name, const std::function<bool()>& gone) {
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since the check above.
  const int fd =
      openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  bool removed = false;
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      (!gone || gone()) &&
      // Still the file of that name, now that it is ours.
      fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == opened.st_ino &&
      st.st_dev == opened.st_dev) {
    removed = unlinkat(folder, name.c_str(), 0) == 0;
  }
  close(fd);
  return removed;
}

}  // namespace ruo
