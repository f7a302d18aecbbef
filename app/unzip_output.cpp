/*
 * Writes extracted members below an output directory, giving a file its final name only after its
 * bytes are written. open makes the tree; begin_file, write and end_file then handle one file at a
 * time: bytes gather in a buffer, go to an unnamed or a temporarily named file, and end_file links
 * or renames that into place. Folders are reached through descriptors, the last one cached, and a
 * record of names taken in folders that began empty saves lookups. link_stays_inside must come
 * before make_link, which uses the walk it recorded.
 */
#include "app/unzip_output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ruo::app {

namespace {

constexpr std::size_t kWritePiece = 1 << 20;

constexpr const char* kNotReplaced = "exists; not replaced (-o replaces, -n skips)";

// link_unnamed's answer when unnamed files cannot be linked in at all here.
constexpr int kCannotLink = -1;

// The temporary file being written, for the signal handler: its folder and name.
volatile sig_atomic_t interrupted_folder = -1;
char interrupted_name[64];

// Uses only calls that POSIX allows in a signal handler. Restoring the default action and raising
// the signal again lets the process end by that signal, so its parent sees the true cause.
void on_interrupt(int signal_number) {
  if (interrupted_folder >= 0) unlinkat(interrupted_folder, interrupted_name, 0);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_interrupt_handlers() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
      sigaction(s, &action, nullptr);
    return true;
  }();
  (void)installed;
}

void watch_temporary(int folder, const std::string& name) {
  // With the folder at -1 the handler removes nothing, so a signal that arrives while the name is
  // half copied does no harm. The folder is set last for the same reason.
  interrupted_folder = -1;
  std::snprintf(interrupted_name, sizeof interrupted_name, "%s", name.c_str());
  interrupted_folder = folder;
}

void unwatch_temporary() {
  interrupted_folder = -1;
}

bool has_openat2() {
  static const bool present = [] {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) close(static_cast<int>(fd));
    // ENOSYS means a kernel without the call, EPERM usually a sandbox that filters it. Other
    // failures are taken to show that the call exists.
    return !(fd < 0 && (errno == ENOSYS || errno == EPERM));
  }();
  return present;
}

// Opens the folder `relative` below `folder` without following any symbolic link.
int open_folder_beneath(int folder, const std::string& relative) {
  if (has_openat2()) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
  }
  // Without openat2 the path is opened part by part: "a/b/c" opens a, then b in it, then c.
  // O_NOFOLLOW covers just the last component of a path, hence one component per call.
  int current = folder;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', from);
    const std::string part = relative.substr(from, slash - from);
    const int next = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved because close may change errno, and parent decides by ENOENT whether to make folders.
    const int saved = errno;
    if (current != folder) close(current);
    errno = saved;
    if (next < 0) return -1;
    current = next;
    if (slash == std::string::npos) return current;
    from = slash + 1;
  }
}

std::string cause(int error) {
  if (error == ELOOP) return "a symbolic link on its way, not followed";
  return std::strerror(error);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a/b/c.txt" gives "a/b"; a name without a slash gives the empty string, the key under which
// taken_in_ keeps the output directory itself.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A name as a folder's record of the names taken in it keeps it: ASCII letters in one case,
// so that a name a case-insensitive file system takes for another is looked at.
std::string name_key(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Opened anew because the root descriptor is O_PATH and cannot be listed. A folder that cannot be
// opened counts as not empty, which merely costs a look at each name later.
bool is_empty_folder(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return false;
  }
  bool empty = true;
  while (const dirent* e = readdir(listing)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(listing);
  return empty;
}

}  // namespace

std::string OutputTree::temporary_name() {
  return ".ruo-unzip-" + std::to_string(pid_) + "-" + std::to_string(counter_++);
}

OutputTree::OutputTree(int root, Overwrite overwrite, Placing placing)
    : root_(root), overwrite_(overwrite), placing_(placing), pid_(getpid()) {
  // The mask can only be read by setting one, so it is set to 0 and put back at once.
  umask_ = umask(0);
  umask(umask_);
  install_interrupt_handlers();
}

// The descriptors pass to the new object, and -1 keeps the old one's destructor from closing them.
// An open file and the links made are not carried over, so a tree is to be moved before its first
// member, as open does.
OutputTree::OutputTree(OutputTree&& other) noexcept
    : root_(other.root_),
      overwrite_(other.overwrite_),
      placing_(other.placing_),
      link_way_(other.link_way_),
      umask_(other.umask_),
      pid_(other.pid_),
      parent_path_(std::move(other.parent_path_)),
      parent_fd_(other.parent_fd_),
      taken_in_(std::move(other.taken_in_)),
      root_looked_at_(other.root_looked_at_) {
  other.root_ = -1;
  other.parent_fd_ = -1;
}

OutputTree::~OutputTree() {
  // Before the folders are closed, since dropping an unfinished file unlinks its temporary name
  // through the folder's descriptor.
  if (file_) end_file(false, 0);
  forget_parent();
  if (root_ >= 0) close(root_);
}

std::variant<OutputTree, std::string> OutputTree::open(const std::string& directory,
                                                       Overwrite overwrite, Placing placing) {
  const std::string path = directory.empty() ? "." : directory;
  const bool made = mkdir(path.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) return std::string(std::strerror(errno));
  const int root = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return std::string(std::strerror(errno));
  OutputTree tree(root, overwrite, placing);
  if (made) tree.taken_in_[""];
  tree.root_looked_at_ = made;
  return tree;
}

// Null means that nothing is known about the folder and names in it have to be looked up on disk.
std::unordered_set<std::string>* OutputTree::names_taken_in(const std::string& folder) {
  if (const auto it = taken_in_.find(folder); it != taken_in_.end()) return &it->second;
  // The output directory, found there already, is looked at once; other folders are known only
  // when this run made them.
  if (!folder.empty() || root_looked_at_) return nullptr;
  root_looked_at_ = true;
  return is_empty_folder(root_) ? &taken_in_[""] : nullptr;
}

// The name is added only where its folder has a record. A path noted as a folder must have just
// been made by this run, because it gets an empty record of its own.
void OutputTree::note_taken(const std::string& path, bool is_folder) {
  if (const auto it = taken_in_.find(folder_of(path)); it != taken_in_.end()) {
    it->second.insert(name_key(base_of(path)));
  }
  if (is_folder) taken_in_.try_emplace(path);
}

void OutputTree::forget_parent() {
  if (parent_fd_ >= 0 && parent_fd_ != root_) close(parent_fd_);
  parent_fd_ = -1;
  parent_path_.clear();
}

// Gives the descriptor of the folder that holds path: root_ for "x", the folder a/b for "a/b/x".
// The tree keeps ownership, and a call for another folder may close it. On failure the result is
// -1 with the reason in errno.
int OutputTree::parent(const std::string& path, bool make) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return root_;
  const std::string folder = path.substr(0, slash);
  if (parent_fd_ >= 0 && folder == parent_path_) return parent_fd_;
  forget_parent();
  int fd = open_folder_beneath(root_, folder);
  if (fd < 0 && errno == ENOENT && make) {
    // Made one component at a time, each opened without following a link before the next.
    int current = root_;
    std::size_t from = 0;
    for (;;) {
      const std::size_t next_slash = folder.find('/', from);
      const std::string part = folder.substr(from, next_slash - from);
      if (mkdirat(current, part.c_str(), 0777) == 0) {
        note_taken(folder.substr(0, next_slash), true);
      } else if (errno != EEXIST) {
        const int saved = errno;
        if (current != root_) close(current);
        errno = saved;
        return -1;
      }
      const int next = open_folder_beneath(current, part);
      const int saved = errno;
      if (current != root_) close(current);
      errno = saved;
      if (next < 0) return -1;
      current = next;
      if (next_slash == std::string::npos) break;
      from = next_slash + 1;
    }
    fd = current;
  }
  if (fd < 0) return -1;
  parent_fd_ = fd;
  parent_path_ = folder;
  return fd;
}

// A folder already there is a success. The look does not follow links, so a link to a folder
// counts as being in the way.
std::optional<std::string> OutputTree::make_folder(const std::string& path) {
  const int folder = parent(path, true);
  if (folder < 0) return cause(errno);
  const std::string base = base_of(path);
  if (mkdirat(folder, base.c_str(), 0777) == 0) {
    note_taken(path, true);
    return std::nullopt;
  }
  const int error = errno;
  struct stat st {};
  if (error == EEXIST && fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  if (error == EEXIST) return std::string("a file of that name is in the way");
  return cause(error);
}

// No text with none means the name may be used, no text with kept_quietly means the member is to
// be passed over in silence, and text is a reason to report. A file found under Overwrite::replace
// stays none, because place will rename over it.
std::optional<std::string> OutputTree::check_existing(int folder, const std::string& path,
                                                      Existing& existing) {
  existing = Existing::none;
  const std::string base = base_of(path);
  // In a folder that held nothing when first met, a name not taken since is free. One made
  // there meanwhile by someone else is refused when the file would be put in place; with -n,
  // where it is to be kept quietly, every name is looked at.
  if (overwrite_ != Overwrite::skip) {
    const auto* taken = names_taken_in(folder_of(path));
    if (taken != nullptr && !taken->contains(name_key(base))) return std::nullopt;
  }
  struct stat st {};
  if (fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return cause(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    existing = Existing::refused;
    return std::string("a folder of that name exists; not replaced");
  }
  switch (overwrite_) {
    case Overwrite::replace:
      return std::nullopt;
    case Overwrite::skip:
      existing = Existing::kept_quietly;
      return std::nullopt;
    case Overwrite::refuse:
      break;
  }
  existing = Existing::refused;
  return std::string(kNotReplaced);
}

// An empty result does not yet mean a file is open: with kept_quietly in existing nothing was
// begun, and write would answer false.
std::optional<std::string> OutputTree::begin_file(const std::string& path, Existing& existing,
                                                  std::optional<unsigned> permissions,
                                                  std::uint64_t expected_size) {
  const int folder = parent(path, true);
  if (folder < 0) return cause(errno);
  const std::string base = base_of(path);
  if (auto why = check_existing(folder, path, existing)) return why;
  if (existing != Existing::none) return std::nullopt;

  // The folder descriptor is borrowed from the parent cache, so no other folder may be asked for
  // until end_file. With a umask of 022 and no permissions given the mode is 0644.
  OpenFile f{.folder = folder,
             .temporary = {},
             .base = base,
             .path = path,
             .mode = permissions.value_or(0666 & ~umask_)};
  // Linking cannot replace an existing name, so unnamed files are not used with
  // Overwrite::replace. The size limit is meant to keep the whole file in the buffer until
  // end_file, which needs all of it again if linking turns out to be impossible.
  if (placing_ == Placing::unnamed_where_possible && overwrite_ != Overwrite::replace &&
      link_way_ != LinkWay::none && expected_size < kWritePiece) {
    // Where the file system has no unnamed files (EOPNOTSUPP, EISDIR, EINVAL) or this fails
    // otherwise, a named file is made, and its failure, if any, is the one told.
    f.fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, f.mode & 0777);
  }
  if (f.fd < 0 && !open_named(f)) return cause(errno);
  file_ = std::move(f);
  write_error_.reset();
  pending_.clear();
  // Room for a whole write piece and the module's longest write past it, kept for every file:
  // the buffer never moves, and its pages are touched only as far as files reach.
  pending_.reserve(kWritePiece + 0x10000);
  return std::nullopt;
}

bool OutputTree::open_named(OpenFile& f) {
  f.temporary = temporary_name();
  // Watched before it exists, so that a signal just after the open still removes it; a signal
  // before that finds nothing to remove.
  watch_temporary(f.folder, f.temporary);
  f.fd = openat(f.folder, f.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                f.mode & 0777);
  if (f.fd >= 0) return true;
  const int error = errno;
  unwatch_temporary();
  errno = error;
  return false;
}

// Goes on after short writes and interrupted calls; a write that takes nothing is told as a full
// disk. The first error stays in write_error_ and stops writing until begin_file clears it.
bool OutputTree::write_out(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !write_error_) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      write_error_ = std::strerror(put < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return !write_error_;
}

// True may only mean that the bytes are buffered, so an error can first show in a later write or
// in end_file. Two writes of 600 KiB pass the 1024 KiB mark at the second, and all 1200 KiB then
// go out together.
bool OutputTree::write(std::span<const std::uint8_t> bytes) {
  if (!file_ || write_error_) return false;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  if (pending_.size() < kWritePiece) return true;
  if (file_->temporary.empty()) {
    // Larger than it said: a named file from here on (nothing was written to the unnamed one).
    const int fd = file_->fd;
    // open_named sets file_->fd, so the unnamed descriptor is held aside: closed after success,
    // put back after failure. The empty temporary name is what tells end_file that a file is
    // unnamed.
    if (!open_named(*file_)) {
      write_error_ = std::strerror(errno);
      file_->fd = fd;
      file_->temporary.clear();
      return false;
    }
    close(fd);
  }
  const bool written = write_out(file_->fd, pending_);
  pending_.clear();
  return written;
}

// Writes what is buffered and gives the file its mode (where the umask took bits from it) and
// its time.
std::optional<std::string> OutputTree::complete(const OpenFile& f, std::int64_t mtime) {
  if (!write_out(f.fd, pending_)) return write_error_;
  const mode_t wanted = f.mode & 0777;
  // Mode 0775 under umask 022 was created as 0755 and needs fchmod; 0644 loses nothing and is
  // spared the call.
  if ((wanted & ~umask_) != wanted && fchmod(f.fd, wanted) != 0) return cause(errno);
  // Set after the writing, which would otherwise change the modification time again.
  const timespec times[2] = {{.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0},
                             {.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0}};
  if (futimens(f.fd, times) != 0) return cause(errno);
  return std::nullopt;
}

// Links the unnamed file `fd` in as `name`: 0, the error, or kCannotLink when unnamed files
// cannot be linked in here at all.
int OutputTree::link_unnamed(int fd, int folder, const std::string& name) {
  // A way that fails with ENOENT is not tried again for later files, and at none begin_file makes
  // named files from the start. Other errors, EEXIST among them, concern this one file and go back
  // to the caller.
  if (link_way_ == LinkWay::descriptor) {
    if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return errno;
    // Linking by descriptor needs CAP_DAC_READ_SEARCH on kernels before 6.10.
    link_way_ = LinkWay::proc;
  }
  if (link_way_ == LinkWay::proc) {
    char through[32];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, through, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    link_way_ = LinkWay::none;  // no /proc either
  }
  return kCannotLink;
}

std::optional<std::string> OutputTree::place(int folder, const std::string& temporary,
                                             const std::string& base, Existing& existing) {
  // RENAME_NOREPLACE makes the test for an existing name and the rename one step, so a file that
  // appeared since check_existing is kept. If the file cannot be placed, its temporary name is
  // removed below.
  const unsigned flags = overwrite_ == Overwrite::replace ? 0 : RENAME_NOREPLACE;
  if (renameat2(folder, temporary.c_str(), folder, base.c_str(), flags) == 0) {
    return std::nullopt;
  }
  int error = errno;
  if (error == EINVAL && flags == RENAME_NOREPLACE) {
    // A file system without the flag: a hard link fails just as well when the name exists.
    if (linkat(folder, temporary.c_str(), folder, base.c_str(), 0) == 0) {
      unlinkat(folder, temporary.c_str(), 0);
      return std::nullopt;
    }
    error = errno;
  }
  unlinkat(folder, temporary.c_str(), 0);
  if (error == EEXIST) {
    existing = Existing::refused;
    return std::string(kNotReplaced);
  }
  return cause(error);
}

// With keep the file is put in place, otherwise it is dropped. file_ is emptied first, so another
// begin_file can follow whichever way this returns.
std::optional<std::string> OutputTree::end_file(bool keep, std::int64_t mtime) {
  if (!file_) return std::nullopt;
  OpenFile f = std::move(*file_);
  file_.reset();
  if (keep && f.temporary.empty()) {
    const std::optional<std::string> why = complete(f, mtime);
    // An incomplete file is not linked and vanishes when its descriptor is closed. Linking has to
    // come before close, since an unnamed file lives no longer than its descriptor.
    const int linked = why ? 0 : link_unnamed(f.fd, f.folder, f.base);
    const bool closed = close(f.fd) == 0;
    const int close_error = errno;
    if (why || linked != kCannotLink) {
      pending_.clear();
      if (why) return why;
      if (linked == 0 || linked == EEXIST) note_taken(f.path, false);
      if (linked == EEXIST) return std::string(kNotReplaced);
      if (linked != 0) return cause(linked);
      // close can be the first to report a failed write, on network file systems for instance, so
      // the name just linked is taken back.
      if (!closed) {
        unlinkat(f.folder, f.base.c_str(), 0);
        return cause(close_error);
      }
      return std::nullopt;
    }
    // Unnamed files cannot be linked in here: the bytes go to a named file instead.
    if (!open_named(f)) {
      pending_.clear();
      return cause(errno);
    }
  }
  std::optional<std::string> why;
  if (keep) why = complete(f, mtime);
  pending_.clear();
  if (close(f.fd) != 0 && keep && !why) why = cause(errno);
  if (!keep || why) {
    if (!f.temporary.empty()) unlinkat(f.folder, f.temporary.c_str(), 0);
    unwatch_temporary();
    return keep ? why : write_error_;
  }
  Existing existing = Existing::none;
  why = place(f.folder, f.temporary, f.base, existing);
  // Unwatched only after place, so an interrupt until then still removes the temporary file.
  unwatch_temporary();
  if (!why || existing == Existing::refused) note_taken(f.path, false);
  return why;
}

// link_stays_inside has to be called for this same path and target directly before: the target is
// not tested here, and last_walk_ holds only the latest walk.
std::optional<std::string> OutputTree::make_link(const std::string& path, const std::string& target,
                                                 Existing& existing) {
  const int folder = parent(path, true);
  if (folder < 0) return cause(errno);
  const std::string base = base_of(path);
  if (auto why = check_existing(folder, path, existing)) return why;
  if (existing != Existing::none) return std::nullopt;
  // A link here would change where an earlier link's target leads.
  for (const std::string& passed : passed_through_) {
    if (passed == path) return std::string("an earlier link's target passes through it");
  }
  const std::string temporary = temporary_name();
  watch_temporary(folder, temporary);
  if (symlinkat(target.c_str(), folder, temporary.c_str()) != 0) {
    unwatch_temporary();
    return cause(errno);
  }
  auto why = place(folder, temporary, base, existing);
  unwatch_temporary();
  if (!why || existing == Existing::refused) note_taken(path, false);
  if (!why) {
    links_.push_back(path);
    passed_through_.insert(passed_through_.end(), last_walk_.begin(), last_walk_.end());
  }
  return why;
}

// Walks the target by its text, starting in the folder of path. For the link "a/b/l" and the
// target "../x/y" the parts a, b shrink to a, then grow to a/x and a/x/y, and the answer is true;
// "../../../x" takes away more than the two parts and fails.
bool OutputTree::link_stays_inside(const std::string& path, const std::string& target) {
  last_walk_.clear();
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) break;
    parts.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  const auto is_link = [&](const std::string& prefix) {
    for (const std::string& link : links_)
      if (link == prefix) return true;
    struct stat st {};
    return fstatat(root_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  };
  for (std::size_t from = 0;;) {
    const std::size_t slash = target.find('/', from);
    const std::string part = target.substr(from, slash - from);
    if (part == "..") {
      if (parts.empty()) return false;
      // Dropping a part is the right meaning of ".." only where that part is no link, which is one
      // reason why links on the way are refused.
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
      std::string prefix;
      for (const std::string& p : parts)
        prefix += (prefix.empty() ? "" : "/") + p;
      // A prefix that does not exist yet passes and is remembered, so that make_link can refuse a
      // later link there.
      if (is_link(prefix)) return false;
      last_walk_.push_back(prefix);
    }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return true;
}

// To be called when the folder's contents are finished: a new entry would change the time again,
// and a mode without write permission could stop further files. Failures are passed over, and a
// missing folder is not made.
void OutputTree::finish_folder(const std::string& path, std::optional<unsigned> permissions,
                               std::int64_t mtime) {
  const int folder = parent(path, false);
  if (folder < 0) return;
  const std::string base = base_of(path);
  struct stat st {};
  // fchmodat with no flags follows a link, so anything but a true folder is left alone.
  if (fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
  if (permissions) fchmodat(folder, base.c_str(), *permissions & 0777, 0);
  const timespec times[2] = {{.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0},
                             {.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0}};
  utimensat(folder, base.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace ruo::app
