#include "unzip/output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/leftover_file.hpp"
#include "base/write_whole.hpp"

namespace ruo::app {

namespace {

// A file is buffered and written in pieces of a large buffer; it begins in a small one (most
// files are small and are written whole from it), moved to a large one when it outgrows it.
constexpr std::size_t kSmallPiece = 64 << 10;
constexpr std::size_t kWritePiece = 1 << 20;

// The buffers of files, whatever the number of placers: one filled while the others' files are
// put in place. Only the pages a file reaches are touched: at most 4 MB of small buffers and
// 4 MB of large ones. 64 small files on their way keep the placers busy through a large file
// (with 32, the tree's thread waited for a small buffer about once in 35 files on real data).
constexpr std::size_t kSmallBuffers = 64;
constexpr std::size_t kLargeBuffers = 4;

// The jobs sent before an idle placer is woken for them (or as soon as one holds a full piece, or
// the tree's thread waits): a placer woken for each small file costs more than the file.
constexpr std::size_t kWakeBatch = 8;

constexpr const char* kNotReplaced = "exists; not replaced (-o replaces, -n skips)";

// How a named temporary file's name begins: ".ruo-unzip-PID-N".
constexpr std::string_view kTemporaryPrefix = ".ruo-unzip-";
// The names tried for one temporary file before the last one's error is the answer.
constexpr int kTemporaryTries = 100;

// An open file descriptor, owned: closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Gives the descriptor up, open, to the caller.
  int release() { return std::exchange(fd_, -1); }
  // Closes it: 0, or the error close gave.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// A folder below the output directory, open; shared by the tree's cache and the files on their
// way into it, closed when the last of them lets it go.
using Folder = std::shared_ptr<const UniqueFd>;

// ---- Signals ----

// The signals whose default action ends the process (SIGKILL aside, which nothing catches), the
// real-time ones too. Each removes the named temporary file being written, then is taken as if
// this handler had never been (by the default, or a handler that was there before: a
// sanitizer's). One that is ignored when the tree first opens stays ignored (nohup).
constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM,   SIGPROF, SIGIO,   SIGPWR,  SIGXCPU, SIGSTKFLT,
                                  SIGVTALRM, SIGPIPE, SIGXFSZ, SIGABRT, SIGTRAP, SIGSEGV,
                                  SIGBUS,    SIGFPE,  SIGILL,  SIGSYS};
// The faults: they come back by themselves when the faulting instruction runs again.
constexpr bool is_fault(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL || signal_number == SIGSYS || signal_number == SIGTRAP;
}
// Raised by what a thread itself did (a fault, abort(), a write past the file-size limit or to a
// closed pipe), taken on that thread; the others are sent to the process.
constexpr bool is_the_threads_own(int signal_number) {
  return is_fault(signal_number) || signal_number == SIGABRT || signal_number == SIGXFSZ ||
         signal_number == SIGPIPE;
}

template <typename Each>
void for_each_ending_signal(Each each) {
  for (const int s : kEndingSignals)
    each(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
    each(s);
}

// The named temporary file being written, for the handler: its folder and name. The handler
// reaches only static storage.
std::atomic<int> watched_folder{-1};
static_assert(std::atomic<int>::is_always_lock_free);
char watched_name[64];
struct sigaction previous_actions[NSIG];

void remove_temporary_then_end(int signal_number, siginfo_t* info, void*) {
  const int folder = watched_folder.exchange(-1);
  if (folder >= 0) unlinkat(folder, watched_name, 0);
  sigaction(signal_number, &previous_actions[signal_number], nullptr);
  const bool comes_back = is_fault(signal_number) && info != nullptr && info->si_code > 0;
  if (!comes_back) raise(signal_number);
}

void install_signal_handlers() {
  static const bool installed = [] {
    for_each_ending_signal([](int s) {
      struct sigaction before {};
      if (sigaction(s, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
      struct sigaction action {};
      action.sa_sigaction = remove_temporary_then_end;
      action.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&action.sa_mask);
      sigaction(s, &action, &previous_actions[s]);
    });
    return true;
  }();
  (void)installed;
}

}  // namespace

const sigset_t& sent_signals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for_each_ending_signal([&s](int n) {
      if (!is_the_threads_own(n)) sigaddset(&s, n);
    });
    return s;
  }();
  return set;
}

namespace {

void watch_temporary(int folder, const std::string& name) {
  watched_folder.store(-1);
  std::snprintf(watched_name, sizeof watched_name, "%s", name.c_str());
  watched_folder.store(folder);
}

void unwatch_temporary() {
  watched_folder.store(-1);
}

// The next temporary name of this process: ".ruo-unzip-PID-N".
std::string next_temporary_name() {
  static std::atomic<unsigned> counter{0};
  return std::string(kTemporaryPrefix) + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// Whether `name` is one a temporary file is given: ".ruo-unzip-", digits, '-', digits.
bool is_temporary_name(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  const std::size_t dash = name.find('-');
  const auto digits = [](std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(name.substr(0, dash)) &&
         digits(name.substr(dash + 1));
}

// ---- Paths and files ----

bool has_openat2() {
  static const bool present = [] {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) close(static_cast<int>(fd));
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
  int current = folder;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', from);
    const std::string part = relative.substr(from, slash - from);
    const int next = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    if (current != folder) close(current);
    errno = saved;
    if (next < 0) return -1;
    current = next;
    if (slash == std::string::npos) return current;
    from = slash + 1;
  }
}

Failure cause(int error) {
  if (error == ELOOP) return Failure{error, "a symbolic link on its way, not followed"};
  return system_failure(error);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// A name as a folder's record of the names taken in it keeps it: ASCII letters in one case,
// so that a name a case-insensitive file system takes for another is looked at.
std::string name_key(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// A path as the records of names taken and of files on their way key it.
std::string path_key(const std::string& path) {
  return folder_of(path) + "/" + name_key(base_of(path));
}

// The keys (as path_key has them) of `path` and, with `or_above`, of each folder on its way.
std::vector<std::string> keys_on_way(const std::string& path, bool or_above) {
  std::vector<std::string> keys{path_key(path)};
  for (std::size_t slash = path.find('/'); or_above && slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    keys.push_back(path_key(path.substr(0, slash)));
  }
  return keys;
}

// The errors of an unnamed file's open that say the file system has none.
bool no_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Writes the whole of `bytes`: 0, or the error (ENOSPC where the system took nothing more).
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  const Result<> written = write_whole(fd, bytes, ENOSPC);
  return written.ok() ? 0 : written.error();
}

// `mtime` as the access and modification times of futimens and utimensat.
std::array<timespec, 2> times_of(std::int64_t mtime) {
  const timespec t{.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0};
  return {t, t};
}

// Gives an open file (or folder) its mode (with `set_mode`) and its time: 0, or the error.
int set_mode_and_time(int fd, unsigned mode, bool set_mode, std::int64_t mtime) {
  if (set_mode && fchmod(fd, mode & 0777) != 0) return errno;
  if (futimens(fd, times_of(mtime).data()) != 0) return errno;
  return 0;
}

// The folder `folder` below `root` (the root itself for ""), opened without following a link;
// with `make`, made where missing, one component at a time, each opened before the next, the
// paths it made appended to `made`. -1 with errno set on failure. Safe on several threads at
// once: a component another thread made meanwhile is opened as found.
int open_or_make_beneath(int root, const std::string& folder, bool make,
                         std::vector<std::string>* made) {
  if (folder.empty()) return fcntl(root, F_DUPFD_CLOEXEC, 0);
  UniqueFd fd(open_folder_beneath(root, folder));
  if (fd || errno != ENOENT || !make) return fd ? fd.release() : -1;
  UniqueFd current;
  std::size_t from = 0;
  for (;;) {
    const std::size_t next_slash = folder.find('/', from);
    const std::string part = folder.substr(from, next_slash - from);
    const int at = current ? current.get() : root;
    if (mkdirat(at, part.c_str(), 0777) == 0) {
      if (made) made->push_back(folder.substr(0, next_slash));
    } else if (errno != EEXIST) {
      return -1;
    }
    UniqueFd next(open_folder_beneath(at, part));
    if (!next) return -1;
    current = std::move(next);
    if (next_slash == std::string::npos) return current.release();
    from = next_slash + 1;
  }
}

// Makes the folder `path` in `folder`, the folder holding it, opened; appended to `made` when
// made. The cause when it cannot be made; nothing when it is there, made or found.
Result<> make_folder_in(int folder, const std::string& path, std::vector<std::string>& made) {
  const std::string base = base_of(path);
  if (mkdirat(folder, base.c_str(), 0777) == 0) {
    made.push_back(path);
    return {};
  }
  const int error = errno;
  struct stat st {};
  if (error == EEXIST && fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failure(S_ISLNK(st.st_mode) ? "a symbolic link of that name is in the way (not followed)"
                                       : "a file of that name is in the way");
  }
  if (error == EEXIST) return failure("a file of that name is in the way");
  return cause(error);
}

// The names in `folder` (its "." and ".." aside), each given to `each` until it answers false.
// False when the folder could not be read.
template <typename Each>
bool for_each_name(int folder, Each each) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return false;
  }
  while (const dirent* e = readdir(listing)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!each(std::string_view(e->d_name))) break;
  }
  closedir(listing);
  return true;
}

bool is_empty_folder(int folder) {
  bool empty = true;
  return for_each_name(folder, [&empty](std::string_view) { return empty = false; }) && empty;
}

// Opens an unnamed file in `folder` that is to have `mode` (`refused`: as where the file system
// has none): the file, or nothing with errno set.
UniqueFd open_unnamed_in(int folder, unsigned mode, bool refused) {
  if (refused) {
    errno = EOPNOTSUPP;
    return UniqueFd();
  }
  return UniqueFd(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777));
}

// How an unnamed file is linked in: by its descriptor (AT_EMPTY_PATH), through /proc, or, when
// neither can (or unnamed files cannot be made), not at all (named files from then on).
enum class LinkWay : std::uint8_t { descriptor, proc, none };

// link_unnamed's answer when unnamed files cannot be linked in at all here.
constexpr int kCannotLink = -1;

// Links the unnamed file `fd` in as `name` the way `way` says, moving on to the next way where
// one cannot: 0, the error, or kCannotLink when unnamed files cannot be linked in here at all.
int link_unnamed(int fd, int folder, const std::string& name, LinkWay& way) {
  if (way == LinkWay::descriptor) {
    if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return errno;
    // Linking by descriptor needs CAP_DAC_READ_SEARCH on kernels before 6.10.
    way = LinkWay::proc;
  }
  if (way == LinkWay::proc) {
    char through[32];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, through, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    way = LinkWay::none;  // no /proc either
  }
  return kCannotLink;
}

// ---- The placers ----

// A piece of an unnamed file, with the file: what the placer needs to write it and, the last,
// to put the file in place.
struct PlacerJob {
  UniqueFd file;         // the unnamed file, open to read and write; none yet with its first piece
  bool refused = false;  // its open is refused, as where the file system has no unnamed files
  Folder folder;
  std::string base;
  std::vector<std::uint8_t> bytes;
  bool last = false;
  unsigned mode = 0;
  bool set_mode = false;
  std::int64_t mtime = 0;
  LinkWay way = LinkWay::descriptor;
  std::uint64_t slot = 0;  // the last piece's: the files sent whole before it
};

// The placer's answer to a piece: its buffer back and, but for the last, the file; to the last,
// what became of the file (`unlinkable`: written, but it cannot be linked in here; the file
// comes back to be copied). `unopened`: the file could not be opened (the error says why), its
// piece comes back as it went.
struct PlacerAnswer {
  enum class Outcome : std::uint8_t {
    piece,
    placed,
    write_failed,
    failed,
    exists,
    unlinkable,
    unopened
  };
  Outcome outcome = Outcome::piece;
  int error = 0;  // a piece's failed write, or what failed the file
  UniqueFd file;
  std::vector<std::uint8_t> bytes;
  LinkWay way = LinkWay::descriptor;  // the way that linked it (or found it cannot)
};

// Writes a piece and, the last, puts its file in place. All it needs comes with the job.
PlacerAnswer place(PlacerJob job) {
  using Outcome = PlacerAnswer::Outcome;
  if (!job.file) {
    job.file = open_unnamed_in(job.folder->get(), job.mode, job.refused);
    if (!job.file) {
      return PlacerAnswer{.outcome = Outcome::unopened,
                          .error = errno,
                          .file = {},
                          .bytes = std::move(job.bytes),
                          .way = job.way};
    }
  }
  const int written = write_all(job.file.get(), job.bytes);
  PlacerAnswer a{.outcome = Outcome::piece,
                 .error = written,
                 .file = {},
                 .bytes = std::move(job.bytes),
                 .way = job.way};
  if (!job.last) {
    a.file = std::move(job.file);
    return a;
  }
  const int fd = job.file.get();
  const auto ended = [&a](Outcome outcome, int error) {
    a.outcome = outcome;
    a.error = error;
    return std::move(a);
  };
  if (a.error != 0) return ended(Outcome::write_failed, a.error);
  if (const int error = set_mode_and_time(fd, job.mode, job.set_mode, job.mtime)) {
    return ended(Outcome::failed, error);
  }
  const int linked = link_unnamed(fd, job.folder->get(), job.base, a.way);
  if (linked == kCannotLink) {
    a.file = std::move(job.file);
    return ended(Outcome::unlinkable, 0);
  }
  if (linked == EEXIST) return ended(Outcome::exists, 0);
  if (linked != 0) return ended(Outcome::failed, linked);
  if (const int error = job.file.close()) {
    unlinkat(job.folder->get(), job.base.c_str(), 0);
    return ended(Outcome::failed, error);
  }
  return ended(Outcome::placed, 0);
}

// The placers: threads that each do the jobs sent to them (place()), one after another, several
// files at once. The answers to files' last pieces are taken in the order the jobs were sent,
// whichever placer finished first; the answer to a piece before a file's last is taken as soon
// as it is there (only the open file has such a piece on its way, one at a time). A placer keeps
// nothing from one job to the next; the tree's thread only sends, waits and takes the answers.
class Placers {
 public:
  // Starts `count` placers (at least one) with `start`; where a start fails after the first,
  // goes on with those it has. Throws std::system_error where not even one can be had. The
  // calling thread's signal mask is as it was either way.
  Placers(const StartThread& start, unsigned count) {
    // The signals sent to the process stay with the tree's thread.
    const SentSignalsBlocked blocked;
    for (unsigned n = 0; n < std::max(count, 1u); ++n) {
      try {
        threads_.push_back(start([this] { run(); }));
      } catch (...) {
        if (threads_.empty()) throw;
        break;
      }
    }
  }
  Placers(const Placers&) = delete;
  Placers& operator=(const Placers&) = delete;
  // Ends once every job sent is done.
  ~Placers() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
      t.join();
  }

  std::size_t count() const { return threads_.size(); }

  void send(PlacerJob job) {
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      if (job.last) {
        ended_.emplace_back();
        job.slot = last_sent_++;
        ++unanswered_;
      }
      // A piece before a file's last, or a full one, is waited for soon; small files' last
      // pieces wait for a few more to come (or for the tree's thread to wait).
      const bool soon = !job.last || job.bytes.size() >= kSmallPiece;
      jobs_.push_back(std::move(job));
      wake = idle_ > 0 && (soon || jobs_.size() >= kWakeBatch);
    }
    if (wake) work_.notify_one();
  }
  // The answer to the oldest file sent whole whose answer is not yet taken; with `wait`, waits
  // for it.
  std::optional<PlacerAnswer> take(bool wait) {
    if (unanswered_ == 0) return std::nullopt;
    std::unique_lock lock(mutex_);
    if (wait) wait_until(lock, 1, false);
    if (!ended_.front()) return std::nullopt;
    PlacerAnswer a = std::move(*ended_.front());
    ended_.pop_front();
    --unanswered_;
    return a;
  }
  // Waits for the answer to the piece on its way, and takes it.
  PlacerAnswer take_piece() {
    std::unique_lock lock(mutex_);
    wait_until(lock, 0, true);
    PlacerAnswer a = std::move(*piece_);
    piece_.reset();
    return a;
  }
  // Waits until the `count` oldest files' answers are there to take, or every job sent is done.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    wait_until(lock, count, false);
  }
  void wait_for_all() { wait_for(SIZE_MAX); }

 private:
  // What the tree's thread waits for: the piece's answer, or the `ready` oldest files' answers
  // (or fewer when every job sent is done).
  struct Waited {
    bool waiting = false;
    std::size_t ready = 0;
    bool piece = false;
  };

  bool waited_is_there() const {
    if (waited_.piece) return piece_.has_value();
    std::size_t ready = 0;
    while (ready < ended_.size() && ready < waited_.ready && ended_[ready])
      ++ready;
    return ready >= waited_.ready || (jobs_.empty() && busy_ == 0);
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::size_t ready, bool piece) {
    waited_ = Waited{.waiting = true, .ready = ready, .piece = piece};
    if (!waited_is_there()) {
      wake_for_queued();
      done_.wait(lock, [this] { return waited_is_there(); });
    }
    waited_ = {};
  }
  // Wakes idle placers for the jobs queued, one for each (the mutex held).
  void wake_for_queued() {
    for (std::size_t n = std::min(idle_, jobs_.size()); n > 0; --n)
      work_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      PlacerJob job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
      // Another placer for the jobs left, where there are enough to share.
      const bool share = idle_ > 0 && jobs_.size() >= 2;
      lock.unlock();
      if (share) work_.notify_one();
      const bool last = job.last;
      const std::uint64_t slot = job.slot;
      PlacerAnswer a = place(std::move(job));
      lock.lock();
      --busy_;
      if (last) {
        ended_[static_cast<std::size_t>(slot - (last_sent_ - ended_.size()))] = std::move(a);
      } else {
        piece_ = std::move(a);
      }
      if (waited_.waiting && waited_is_there()) {
        lock.unlock();
        done_.notify_one();
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<PlacerJob> jobs_;
  // The answers to the files sent whole, oldest first, each there once its placer is done.
  std::deque<std::optional<PlacerAnswer>> ended_;
  std::uint64_t last_sent_ = 0;  // the files sent whole so far
  std::optional<PlacerAnswer> piece_;
  std::size_t idle_ = 0;  // placers waiting for a job
  std::size_t busy_ = 0;  // jobs taken, their answers not yet there
  Waited waited_;
  bool stopping_ = false;
  std::size_t unanswered_ = 0;  // the tree's thread's own count of ended_
  std::vector<std::thread> threads_;
};

std::thread start_std_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

}  // namespace

// ---- The tree ----

class OutputTree::State {
 public:
  State(UniqueFd root, Overwrite overwrite, Placing placing, StartThread start_thread,
        unsigned placers)
      : root_(std::make_shared<const UniqueFd>(std::move(root))),
        overwrite_(overwrite),
        placing_(placing),
        start_thread_(start_thread ? std::move(start_thread) : StartThread(start_std_thread)),
        placers_wanted_(std::max(placers, 1u)) {
    umask_ = umask(0);
    umask(umask_);
    install_signal_handlers();
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Nothing is told any more: the caller is gone.
    if (maker_ && maker_->thread.joinable()) maker_->thread.join();
    maker_.reset();
    held_.clear();
    for (OnItsWay& w : on_its_way_)
      w.ended = nullptr;
    if (file_) end_file_then(false, 0, nullptr);
    collect(true);
  }

  // The output directory was made by this run: it holds nothing but what the run puts there.
  void made_empty() {
    taken_in_[""];
    root_looked_at_ = true;
  }
  void on_leftover_removed(LeftoverRemoved told) { leftover_removed_ = std::move(told); }

  Result<> make_folder(const std::string& path);
  void make_folders_meanwhile(std::vector<std::string> paths, Told told);
  Result<> begin_file(const std::string& path, Existing& existing,
                      std::optional<unsigned> permissions);
  bool write(std::span<const std::uint8_t> bytes);
  void end_file_then(bool keep, std::int64_t mtime, Ended ended);
  void settle() {
    collect(true);
    folders_done();
  }
  bool file_open() const { return file_.has_value(); }
  Result<> make_link(const std::string& path, const std::string& target, Existing& existing);
  bool link_stays_inside(const std::string& path, const std::string& target);
  Result<> finish_folder(const std::string& path, std::optional<unsigned> permissions,
                         std::int64_t mtime);

 private:
  // A file being written: unnamed (its descriptor with a placer while a piece is on its way),
  // or named (`temporary`), written here.
  struct OpenFile {
    UniqueFd fd;
    Folder folder;
    std::string temporary;  // empty for an unnamed file
    std::string base, path;
    unsigned mode = 0;
    bool away = false;  // its descriptor is with a piece on its way
  };
  // A file sent to the placers whole, its answer not yet taken.
  struct OnItsWay {
    std::string path;
    std::string key;  // the folder and the name as name_key has it
    Folder folder;
    unsigned mode = 0;
    std::int64_t mtime = 0;
    Ended ended;
  };

  // The folder holding `path`'s last component, opened (made where missing when `make`), the
  // last one met cached; null with errno set on failure.
  Folder parent(const std::string& path, bool make);
  Folder open_parent(const std::string& folder, bool make);
  // Removes, once per run and folder, the temporary files earlier runs left in `folder`.
  void sweep_once(const std::string& folder, int fd);
  Result<> check_existing(int folder, const std::string& path, Existing& existing);
  // The names taken in `folder` (made in this run, or found taken when a file was to be put in
  // place), where it held nothing when first met: the output directory, or a folder this run
  // made. Null where that is not known.
  std::unordered_set<std::string>* names_taken_in(const std::string& folder);
  void note_taken(const std::string& path, bool is_folder);
  // Whether a file on its way takes `path`, or a name on the way to the folder `path`.
  bool on_its_way(const std::string& path, bool or_above) const;

  // The folders made on a thread of their own (make_folders_meanwhile), in order, while this
  // thread goes on.
  static constexpr std::size_t kNoneAwaited = SIZE_MAX;
  struct Maker {
    std::vector<std::string> paths;
    Told told;
    std::vector<Result<>> answers;
    // What earlier runs left in the folders that were there, removed before the maker started:
    // each said just before the answer for the folder it was found for.
    std::vector<std::pair<std::size_t, std::string>> leftovers;
    // Each folder's path as path_key has it, and the last of its places in `paths`.
    std::unordered_map<std::string, std::size_t> last_at;
    std::mutex mutex;
    std::condition_variable moved;
    std::size_t done = 0;           // the folders made or refused so far, in order
    std::vector<std::string> made;  // the folders it made, not yet noted here
    // While this thread waits for `moved`: how many folders it waits for (woken once they are).
    std::size_t awaited = kNoneAwaited;
    std::atomic<bool> finished = false;
    std::thread thread;
  };
  // Makes the maker's folders in order.
  static void run_maker(Maker& m, int root);
  // Waits until the maker has made every folder that a file or link at `path` could meet (the
  // path itself and the folders on its way), and notes what it made.
  void wait_for_folders_of(const std::string& path);
  // Waits for the maker to end, notes what it made, tells each folder's answer and then what was
  // held for it. Nothing where no maker runs.
  void folders_done();

  // Whether the file begun now is to be an unnamed one.
  bool unnamed_wanted();
  // Opens `f` as an unnamed file: false (named files from then on where the file system has
  // none) when it cannot be.
  bool open_unnamed(OpenFile& f);
  // Opens `f` as a named temporary file, locked; false with errno set where it cannot be.
  bool open_named(OpenFile& f);
  // Ends the named file `f`, whose last `bytes` are still to be written, once written with
  // `earlier_error`.
  Result<> end_named(OpenFile& f, bool keep, std::int64_t mtime,
                     std::span<const std::uint8_t> bytes, const Result<>& earlier_error);
  // Writes `bytes` to the named file `f` and gives it its mode and time.
  Result<> complete(const OpenFile& f, std::span<const std::uint8_t> bytes, std::int64_t mtime);
  // Renames the temporary `temporary` in `folder` to `base`, replacing only with -o.
  Result<> place_named(int folder, const std::string& temporary, const std::string& base,
                       Existing& existing);
  // Makes a named file of the written unnamed file `from` (which a placer could not link in),
  // or, with none, of the bytes in `buffer` (which it could not open), as `w` says.
  Result<> copy_back(const OnItsWay& w, UniqueFd from, std::vector<std::uint8_t>& buffer);
  // Sends the bytes buffered of the open unnamed file to the placers as its next piece, or its
  // last (with `ended`, moved away).
  void send_piece(bool last, std::int64_t mtime, Ended* ended);
  // Waits until the open file's descriptor is back from its placer.
  void wait_for_descriptor();
  // Runs what is to be done for a file that ended: now, or once the maker's folders are told.
  void tell(Ended ended, Result<> why);
  // Runs what is to be done for the files the placers are done with; with `wait`, for all.
  void collect(bool wait);
  bool collect_one(bool wait);
  // An empty buffer for a file's first piece (`large`: for a later one), as pending_; waits for
  // one when all of that size are in use.
  void take_buffer(bool large);
  void give_back(std::vector<std::uint8_t>& buffer);
  // Writes the full large buffer of the open file (sent as a piece, or written here to a named
  // file) and goes on in another. False once a write failed.
  bool flush_piece();

  Folder root_;
  Overwrite overwrite_;
  Placing placing_;
  StartThread start_thread_;
  LinkWay link_way_ = LinkWay::descriptor;
  mode_t umask_ = 022;
  std::string parent_path_;  // the cached folder
  Folder parent_;
  std::vector<std::string> links_;           // symbolic links made in this run
  std::vector<std::string> passed_through_;  // paths their targets pass
  std::vector<std::string> last_walk_;       // the paths of link_stays_inside's last target
  std::unordered_map<std::string, std::unordered_set<std::string>> taken_in_;
  bool root_looked_at_ = false;
  std::unordered_set<std::string> swept_;  // folders looked at for leftovers
  LeftoverRemoved leftover_removed_;

  std::optional<OpenFile> file_;
  std::vector<std::uint8_t> pending_;
  Result<> write_error_;

  unsigned placers_wanted_;
  std::unique_ptr<Placers> placers_;
  std::deque<OnItsWay> on_its_way_;
  std::unique_ptr<Maker> maker_;
  // What is told of the files that ended while the maker runs: told after the folders' answers.
  std::deque<std::pair<Ended, Result<>>> held_;
  // The buffers not in use, small and large, and how many of each were made.
  std::vector<std::vector<std::uint8_t>> spare_small_, spare_large_;
  std::size_t small_made_ = 0, large_made_ = 0;
};

// ---- Folders and names ----

std::unordered_set<std::string>* OutputTree::State::names_taken_in(const std::string& folder) {
  if (const auto it = taken_in_.find(folder); it != taken_in_.end()) return &it->second;
  // The output directory, found there already, is looked at once; other folders are known only
  // when this run made them.
  if (!folder.empty() || root_looked_at_) return nullptr;
  root_looked_at_ = true;
  collect(true);
  return is_empty_folder(root_->get()) ? &taken_in_[""] : nullptr;
}

void OutputTree::State::note_taken(const std::string& path, bool is_folder) {
  if (const auto it = taken_in_.find(folder_of(path)); it != taken_in_.end()) {
    it->second.insert(name_key(base_of(path)));
  }
  if (is_folder) taken_in_.try_emplace(path);
}

bool OutputTree::State::on_its_way(const std::string& path, bool or_above) const {
  if (on_its_way_.empty()) return false;
  const std::vector<std::string> keys = keys_on_way(path, or_above);
  for (const OnItsWay& w : on_its_way_) {
    if (std::find(keys.begin(), keys.end(), w.key) != keys.end()) return true;
  }
  return false;
}

Folder OutputTree::State::parent(const std::string& path, bool make) {
  const std::string folder = folder_of(path);
  if (folder.empty()) {
    sweep_once(folder, root_->get());
    return root_;
  }
  if (parent_ && folder == parent_path_) return parent_;
  // Where a file on its way takes a name on the way to the folder, what is found there waits
  // for it.
  if (on_its_way(folder, true)) collect(true);
  parent_.reset();
  parent_path_.clear();
  Folder opened = open_parent(folder, make);
  if (!opened) return nullptr;
  sweep_once(folder, opened->get());
  parent_ = std::move(opened);
  parent_path_ = folder;
  return parent_;
}

Folder OutputTree::State::open_parent(const std::string& folder, bool make) {
  std::vector<std::string> made;
  UniqueFd fd(open_or_make_beneath(root_->get(), folder, make, &made));
  for (const std::string& m : made)
    note_taken(m, true);
  if (!fd) return nullptr;
  return std::make_shared<const UniqueFd>(std::move(fd));
}

void OutputTree::State::sweep_once(const std::string& folder, int fd) {
  // A folder this run made, or found empty, holds no leftovers.
  if (taken_in_.contains(folder) || !swept_.insert(folder).second) return;
  std::vector<std::string> left;
  for_each_name(fd, [&left](std::string_view name) {
    if (is_temporary_name(name)) left.emplace_back(name);
    return true;
  });
  for (const std::string& name : left) {
    if (!remove_unlocked_file(fd, name)) continue;
    // Said after what is told of the files before.
    collect(true);
    folders_done();
    if (leftover_removed_) leftover_removed_(joined(folder, name));
  }
}

Result<> OutputTree::State::make_folder(const std::string& path) {
  collect(true);
  folders_done();
  const Folder folder = parent(path, true);
  if (!folder) return cause(errno);
  std::vector<std::string> made;
  Result<> answer = make_folder_in(folder->get(), path, made);
  for (const std::string& m : made)
    note_taken(m, true);
  return answer;
}

void OutputTree::State::make_folders_meanwhile(std::vector<std::string> paths, Told told) {
  collect(true);
  folders_done();
  if (paths.empty()) return;
  auto m = std::make_unique<Maker>();
  // What earlier runs left in the folders that are there, as making them one by one would find
  // it (nothing is there below an output directory this run made).
  if (!taken_in_.contains("")) {
    std::size_t at = 0;  // the folder whose parent is looked at
    LeftoverRemoved told_later = [&m, &at](const std::string& left) {
      m->leftovers.emplace_back(at, left);
    };
    std::swap(leftover_removed_, told_later);
    for (; at < paths.size(); ++at)
      parent(paths[at], false);
    std::swap(leftover_removed_, told_later);
  }
  for (std::size_t i = 0; i < paths.size(); ++i)
    m->last_at[path_key(paths[i])] = i;
  m->paths = std::move(paths);
  m->told = std::move(told);
  m->answers.resize(m->paths.size());
  const int root = root_->get();
  try {
    const SentSignalsBlocked blocked;
    m->thread = start_thread_([maker = m.get(), root] { run_maker(*maker, root); });
  } catch (const std::system_error&) {
    run_maker(*m, root);  // no thread to be had: made here, now
  }
  maker_ = std::move(m);
  if (maker_->finished) folders_done();
}

void OutputTree::State::run_maker(Maker& m, int root) {
  for (std::size_t i = 0; i < m.paths.size(); ++i) {
    std::vector<std::string> made;
    const UniqueFd folder(open_or_make_beneath(root, folder_of(m.paths[i]), true, &made));
    Result<> answer = folder ? make_folder_in(folder.get(), m.paths[i], made) : cause(errno);
    const std::lock_guard lock(m.mutex);
    m.answers[i] = std::move(answer);
    m.made.insert(m.made.end(), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
    ++m.done;
    if (m.done >= m.awaited) m.moved.notify_one();
  }
  m.finished = true;
}

void OutputTree::State::wait_for_folders_of(const std::string& path) {
  if (!maker_) return;
  Maker& m = *maker_;
  if (m.finished) return folders_done();
  std::optional<std::size_t> last;
  for (const std::string& key : keys_on_way(path, true)) {
    if (const auto it = m.last_at.find(key); it != m.last_at.end()) {
      last = std::max(last.value_or(0), it->second);
    }
  }
  std::vector<std::string> made;
  {
    std::unique_lock lock(m.mutex);
    if (last) {
      m.awaited = *last + 1;
      m.moved.wait(lock, [&m] { return m.done >= m.awaited; });
      m.awaited = kNoneAwaited;
    }
    made.swap(m.made);
  }
  for (const std::string& f : made)
    note_taken(f, true);
}

void OutputTree::State::folders_done() {
  if (!maker_) return;
  const std::unique_ptr<Maker> m = std::move(maker_);
  if (m->thread.joinable()) m->thread.join();
  for (const std::string& f : m->made)
    note_taken(f, true);
  std::size_t left = 0;
  for (std::size_t i = 0; i < m->paths.size(); ++i) {
    for (; left < m->leftovers.size() && m->leftovers[left].first == i; ++left) {
      if (leftover_removed_) leftover_removed_(m->leftovers[left].second);
    }
    m->told(i, m->answers[i]);
  }
  while (!held_.empty()) {
    auto [ended, why] = std::move(held_.front());
    held_.pop_front();
    if (ended) ended(why);
  }
}

Result<> OutputTree::State::check_existing(int folder, const std::string& path,
                                           Existing& existing) {
  existing = Existing::none;
  const std::string base = base_of(path);
  // In a folder that held nothing when first met, a name not taken since is free. One made
  // there meanwhile by someone else is refused when the file would be put in place; with -n,
  // where it is to be kept quietly, every name is looked at.
  if (overwrite_ != Overwrite::skip) {
    const auto* taken = names_taken_in(folder_of(path));
    if (taken != nullptr && !taken->contains(name_key(base))) return {};
  }
  if (on_its_way(path, false)) collect(true);
  struct stat st {};
  if (fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return cause(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    existing = Existing::refused;
    return failure("a folder of that name exists; not replaced");
  }
  switch (overwrite_) {
    case Overwrite::replace:
      return {};
    case Overwrite::skip:
      existing = Existing::kept_quietly;
      return {};
    case Overwrite::refuse:
      break;
  }
  existing = Existing::refused;
  return failure(kNotReplaced);
}

// ---- Files ----

bool OutputTree::State::unnamed_wanted() {
  if (placing_ == Placing::named || overwrite_ == Overwrite::replace ||
      link_way_ == LinkWay::none) {
    return false;
  }
  if (placers_) return true;
  try {
    placers_ = std::make_unique<Placers>(start_thread_, placers_wanted_);
  } catch (const std::system_error&) {
    link_way_ = LinkWay::none;  // no thread to be had: named files, made here
    return false;
  }
  return true;
}

bool OutputTree::State::open_unnamed(OpenFile& f) {
  // With several placers, opened by the placer that gets its first piece: the caller's thread
  // is then what limits how fast small files are placed, and an open is most of its time for
  // each. With one, here, beside what that placer does.
  if (placers_->count() > 1) return true;
  f.fd = open_unnamed_in(f.folder->get(), f.mode, placing_ == Placing::as_without_unnamed);
  if (f.fd) return true;
  if (no_unnamed_files(errno)) link_way_ = LinkWay::none;
  return false;
}

bool OutputTree::State::open_named(OpenFile& f) {
  // A name one of them takes is not taken for a temporary file.
  if (placers_) placers_->wait_for_all();
  // Made readable to its owner (its mode is given when it ends), so that a later run can take
  // its lock to tell whether its writer is gone.
  const unsigned made_mode = (f.mode & 0777) | S_IRUSR;
  int error = EEXIST;
  for (int tries = 0; tries < kTemporaryTries && error == EEXIST; ++tries) {
    std::string name = next_temporary_name();
    {
      // Said to be removed from the moment it exists: no signal in between.
      const SentSignalsBlocked blocked;
      f.fd = UniqueFd(openat(f.folder->get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, made_mode));
      error = errno;
      if (f.fd) watch_temporary(f.folder->get(), name);
    }
    if (!f.fd) continue;
    // A later run that found it before it was locked took it for a leftover: another name.
    struct stat st {};
    if (flock(f.fd.get(), LOCK_EX) == 0 && fstat(f.fd.get(), &st) == 0 && st.st_nlink > 0) {
      f.temporary = std::move(name);
      return true;
    }
    unwatch_temporary();
    f.fd.reset();
    error = EEXIST;
  }
  errno = error;
  return false;
}

Result<> OutputTree::State::begin_file(const std::string& path, Existing& existing,
                                       std::optional<unsigned> permissions) {
  collect(false);
  wait_for_folders_of(path);
  Folder folder = parent(path, true);
  if (!folder) return cause(errno);
  if (auto checked = check_existing(folder->get(), path, existing); !checked.ok()) return checked;
  if (existing != Existing::none) return {};

  OpenFile f{.fd = {},
             .folder = std::move(folder),
             .temporary = {},
             .base = base_of(path),
             .path = path,
             .mode = permissions.value_or(0666 & ~umask_),
             .away = false};
  take_buffer(false);
  if (!(unnamed_wanted() && open_unnamed(f)) && !open_named(f)) return cause(errno);
  file_ = std::move(f);
  write_error_ = {};
  return {};
}

bool OutputTree::State::write(std::span<const std::uint8_t> bytes) {
  if (!file_ || !write_error_.ok()) return false;
  // Each piece filled to its buffer's size, never past it: the buffer never moves.
  for (;;) {
    const std::size_t room = pending_.capacity() - pending_.size();
    const std::size_t n = std::min(room, bytes.size());
    pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (bytes.empty()) return true;
    if (pending_.capacity() < kWritePiece) {
      // A file larger than a small buffer: on in a large one.
      std::vector<std::uint8_t> small = std::move(pending_);
      take_buffer(true);
      pending_.insert(pending_.end(), small.begin(), small.end());
      give_back(small);
    } else if (!flush_piece()) {
      return false;
    }
  }
}

bool OutputTree::State::flush_piece() {
  // An unnamed file's descriptor back from the piece before, and whether that was written (it
  // may have become a named file).
  if (file_->temporary.empty()) wait_for_descriptor();
  if (!write_error_.ok()) {
  } else if (file_->temporary.empty()) {
    send_piece(false, 0, nullptr);
  } else if (const int error = write_all(file_->fd.get(), pending_)) {
    write_error_ = system_failure(error);
  }
  if (pending_.capacity() == 0) take_buffer(true);
  pending_.clear();
  return write_error_.ok();
}

Result<> OutputTree::State::complete(const OpenFile& f, std::span<const std::uint8_t> bytes,
                                     std::int64_t mtime) {
  if (const int error = write_all(f.fd.get(), bytes)) return system_failure(error);
  const unsigned wanted = f.mode & 0777;
  const unsigned made = (wanted | S_IRUSR) & ~umask_;
  if (const int error = set_mode_and_time(f.fd.get(), f.mode, made != wanted, mtime)) {
    return cause(error);
  }
  return {};
}

Result<> OutputTree::State::place_named(int folder, const std::string& temporary,
                                        const std::string& base, Existing& existing) {
  const unsigned flags = overwrite_ == Overwrite::replace ? 0 : RENAME_NOREPLACE;
  if (renameat2(folder, temporary.c_str(), folder, base.c_str(), flags) == 0) {
    return {};
  }
  int error = errno;
  if (error == EINVAL && flags == RENAME_NOREPLACE) {
    // A file system without the flag: a hard link fails just as well when the name exists.
    if (linkat(folder, temporary.c_str(), folder, base.c_str(), 0) == 0) {
      unlinkat(folder, temporary.c_str(), 0);
      return {};
    }
    error = errno;
  }
  unlinkat(folder, temporary.c_str(), 0);
  if (error == EEXIST) {
    existing = Existing::refused;
    return failure(kNotReplaced);
  }
  return cause(error);
}

Result<> OutputTree::State::end_named(OpenFile& f, bool keep, std::int64_t mtime,
                                      std::span<const std::uint8_t> bytes,
                                      const Result<>& earlier_error) {
  Result<> why;
  if (keep) why = earlier_error.ok() ? complete(f, bytes, mtime) : earlier_error;
  if (const int error = f.fd.close(); error != 0 && keep && why.ok()) why = cause(error);
  const int folder = f.folder->get();
  if (!keep || !why.ok()) {
    unlinkat(folder, f.temporary.c_str(), 0);
    unwatch_temporary();
    return keep ? why : earlier_error;
  }
  Existing existing = Existing::none;
  why = place_named(folder, f.temporary, f.base, existing);
  unwatch_temporary();
  if (why.ok() || existing == Existing::refused) note_taken(f.path, false);
  return why;
}

Result<> OutputTree::State::copy_back(const OnItsWay& w, UniqueFd from,
                                      std::vector<std::uint8_t>& buffer) {
  OpenFile f{.fd = {},
             .folder = w.folder,
             .temporary = {},
             .base = base_of(w.path),
             .path = w.path,
             .mode = w.mode,
             .away = false};
  Result<> why;
  if (!open_named(f)) return cause(errno);
  if (!from) return end_named(f, true, w.mtime, buffer, why);
  // Read back in the buffer it came with, as far as that reaches.
  buffer.resize(std::max(buffer.capacity(), kSmallPiece));
  for (off_t at = 0; why.ok();) {
    const ssize_t got = pread(from.get(), buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) why = cause(errno);
    if (got <= 0) break;
    if (const int error =
            write_all(f.fd.get(), std::span(buffer).first(static_cast<std::size_t>(got)))) {
      why = system_failure(error);
    }
    at += got;
  }
  return end_named(f, true, w.mtime, {}, why);
}

void OutputTree::State::wait_for_descriptor() {
  if (!file_->away) return;
  PlacerAnswer a = placers_->take_piece();
  link_way_ = std::max(link_way_, a.way);
  file_->fd = std::move(a.file);
  file_->away = false;
  if (a.outcome != PlacerAnswer::Outcome::unopened) {
    if (a.error != 0 && write_error_.ok()) write_error_ = system_failure(a.error);
  } else if (!no_unnamed_files(a.error)) {
    write_error_ = cause(a.error);
  } else {
    // No unnamed files here: a named file from its first piece on, and named files from then on.
    link_way_ = LinkWay::none;
    if (!open_named(*file_)) {
      write_error_ = cause(errno);
    } else if (const int error = write_all(file_->fd.get(), a.bytes)) {
      write_error_ = system_failure(error);
    }
  }
  give_back(a.bytes);
}

void OutputTree::State::send_piece(bool last, std::int64_t mtime, Ended* ended) {
  OpenFile& f = *file_;
  const unsigned wanted = f.mode & 0777;
  if (last) {
    on_its_way_.push_back(OnItsWay{.path = f.path,
                                   .key = path_key(f.path),
                                   .folder = f.folder,
                                   .mode = f.mode,
                                   .mtime = mtime,
                                   .ended = std::move(*ended)});
  }
  placers_->send(
      PlacerJob{.file = std::move(f.fd),
                .refused = placing_ == Placing::as_without_unnamed,
                .folder = f.folder,
                .base = f.base,
                .bytes = std::move(pending_),
                .last = last,
                .mode = f.mode,
                .set_mode = (wanted & ~umask_) != wanted,
                .mtime = mtime,
                .way = placing_ == Placing::as_without_links ? LinkWay::none : link_way_});
  f.away = !last;
  pending_ = {};
}

void OutputTree::State::end_file_then(bool keep, std::int64_t mtime, Ended ended) {
  Result<> why;
  if (file_) {
    // An unnamed file's descriptor back with the answers to its pieces: whether they were written
    // (it may have become a named file).
    if (file_->temporary.empty()) wait_for_descriptor();
    if (file_->temporary.empty()) {
      if (keep && write_error_.ok()) {
        // Its name is taken from now on: a later file of that name waits for it and finds it.
        note_taken(file_->path, false);
        send_piece(true, mtime, &ended);
        file_.reset();
        return;
      }
      why = write_error_;  // not kept: nothing of an unnamed file is left
    } else {
      why = end_named(*file_, keep, mtime, pending_, write_error_);
    }
    file_.reset();
    pending_.clear();
  }
  collect(true);
  tell(std::move(ended), std::move(why));
}

void OutputTree::State::tell(Ended ended, Result<> why) {
  if (maker_ && maker_->finished) folders_done();
  if (maker_) {
    held_.emplace_back(std::move(ended), std::move(why));
  } else if (ended) {
    ended(why);
  }
}

void OutputTree::State::collect(bool wait) {
  while (collect_one(wait)) {
  }
}

bool OutputTree::State::collect_one(bool wait) {
  if (!placers_) return false;
  std::optional<PlacerAnswer> a = placers_->take(wait);
  if (!a) return false;
  using Outcome = PlacerAnswer::Outcome;
  link_way_ = std::max(link_way_, a->way);
  OnItsWay w = std::move(on_its_way_.front());
  on_its_way_.pop_front();
  Result<> why;
  switch (a->outcome) {
    case Outcome::placed:
    case Outcome::piece:
      break;
    case Outcome::write_failed:
      why = system_failure(a->error);
      break;
    case Outcome::failed:
      why = cause(a->error);
      break;
    case Outcome::exists:
      why = failure(kNotReplaced);
      break;
    case Outcome::unlinkable:  // a named file of its bytes, read back
      why = copy_back(w, std::move(a->file), a->bytes);
      break;
    case Outcome::unopened:  // a named file of its bytes where there are no unnamed ones
      if (!no_unnamed_files(a->error)) {
        why = cause(a->error);
        break;
      }
      link_way_ = LinkWay::none;
      why = copy_back(w, {}, a->bytes);
      break;
  }
  give_back(a->bytes);
  tell(std::move(w.ended), std::move(why));
  return true;
}

void OutputTree::State::take_buffer(bool large) {
  give_back(pending_);
  auto& spare = large ? spare_large_ : spare_small_;
  std::size_t& made = large ? large_made_ : small_made_;
  // Every buffer of that size on its way: half the files on their way back at once, with one
  // wake-up (or the open file's piece).
  while (spare.empty() && made >= (large ? kLargeBuffers : kSmallBuffers)) {
    if (on_its_way_.empty()) {
      if (!file_ || !file_->away) break;  // none on its way: one more is made
      wait_for_descriptor();
      continue;
    }
    placers_->wait_for(std::max<std::size_t>(1, on_its_way_.size() / 2));
    collect(false);
  }
  if (!spare.empty()) {
    pending_ = std::move(spare.back());
    spare.pop_back();
    return;
  }
  // Room for a whole piece: the buffer never moves, and its pages are touched only as far as
  // files reach.
  ++made;
  pending_ = {};
  pending_.reserve(large ? kWritePiece : kSmallPiece);
}

void OutputTree::State::give_back(std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  if (buffer.capacity() == 0) return;
  (buffer.capacity() >= kWritePiece ? spare_large_ : spare_small_).push_back(std::move(buffer));
}

// ---- Links and folders' modes ----

Result<> OutputTree::State::make_link(const std::string& path, const std::string& target,
                                      Existing& existing) {
  collect(true);
  folders_done();
  const Folder folder = parent(path, true);
  if (!folder) return cause(errno);
  const int fd = folder->get();
  const std::string base = base_of(path);
  if (auto checked = check_existing(fd, path, existing); !checked.ok()) return checked;
  if (existing != Existing::none) return {};
  // A link here would change where an earlier link's target leads.
  for (const std::string& passed : passed_through_) {
    if (passed == path) return failure("an earlier link's target passes through it");
  }
  Result<> why;
  if (overwrite_ != Overwrite::replace) {
    // Made under its name, which fails where the name is taken.
    if (symlinkat(target.c_str(), fd, base.c_str()) != 0) {
      if (errno != EEXIST) return cause(errno);
      existing = Existing::refused;
      why = failure(kNotReplaced);
    }
  } else {
    // Made beside it under a temporary name, and renamed over it.
    std::string temporary;
    int error = EEXIST;
    for (int tries = 0; tries < kTemporaryTries && error == EEXIST; ++tries) {
      temporary = next_temporary_name();
      const SentSignalsBlocked blocked;
      error = symlinkat(target.c_str(), fd, temporary.c_str()) == 0 ? 0 : errno;
      if (error == 0) watch_temporary(fd, temporary);
    }
    if (error != 0) return cause(error);
    why = place_named(fd, temporary, base, existing);
    unwatch_temporary();
  }
  if (why.ok() || existing == Existing::refused) note_taken(path, false);
  if (why.ok()) {
    links_.push_back(path);
    passed_through_.insert(passed_through_.end(), last_walk_.begin(), last_walk_.end());
  }
  return why;
}

bool OutputTree::State::link_stays_inside(const std::string& path, const std::string& target) {
  collect(true);
  folders_done();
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
    return fstatat(root_->get(), prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
  };
  for (std::size_t from = 0;;) {
    const std::size_t slash = target.find('/', from);
    const std::string part = target.substr(from, slash - from);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
      std::string prefix;
      for (const std::string& p : parts)
        prefix += (prefix.empty() ? "" : "/") + p;
      if (is_link(prefix)) return false;
      last_walk_.push_back(prefix);
    }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return true;
}

Result<> OutputTree::State::finish_folder(const std::string& path,
                                          std::optional<unsigned> permissions, std::int64_t mtime) {
  collect(true);
  folders_done();
  // Where no folder is there (its making failed, and was said) there is nothing to finish.
  const Folder parent_folder = parent(path, false);
  if (!parent_folder) return {};
  const int in = parent_folder->get();
  const std::string base = base_of(path);
  // Opened without following a link: its mode and time go to the folder itself.
  const UniqueFd folder(openat(in, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const unsigned mode = permissions.value_or(0) & 0777;
  int error = 0;
  if (folder) {
    error = set_mode_and_time(folder.get(), mode, permissions.has_value(), mtime);
  } else if (errno != EACCES) {
    return {};
  } else {
    // A folder this process may not read: by its name, once seen to be a folder.
    struct stat st {};
    if (fstatat(in, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      return {};
    }
    if (permissions && fchmodat(in, base.c_str(), mode, 0) != 0) {
      error = errno;
    } else if (utimensat(in, base.c_str(), times_of(mtime).data(), AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    return Failure{error, "its mode and time could not be set: " + cause(error).cause};
  }
  return {};
}

// ---- OutputTree ----

unsigned default_placers(unsigned jobs) {
  return std::clamp(jobs, 1u, 3u);
}

Result<OutputTree> OutputTree::open(const std::string& directory, Overwrite overwrite,
                                    Placing placing, StartThread start_thread, unsigned placers) {
  const std::string path = directory.empty() ? "." : directory;
  const bool made = mkdir(path.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) return system_failure(errno);
  UniqueFd root(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return system_failure(errno);
  auto state = std::make_unique<State>(std::move(root), overwrite, placing, std::move(start_thread),
                                       placers);
  if (made) state->made_empty();
  return OutputTree(std::move(state));
}

OutputTree::OutputTree(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputTree::OutputTree(OutputTree&& other) noexcept = default;
OutputTree& OutputTree::operator=(OutputTree&& other) noexcept = default;
OutputTree::~OutputTree() = default;

void OutputTree::on_leftover_removed(LeftoverRemoved told) {
  state_->on_leftover_removed(std::move(told));
}
Result<> OutputTree::make_folder(const std::string& path) {
  return state_->make_folder(path);
}
void OutputTree::make_folders_meanwhile(std::vector<std::string> paths, Told told) {
  state_->make_folders_meanwhile(std::move(paths), std::move(told));
}
Result<> OutputTree::begin_file(const std::string& path, Existing& existing,
                                std::optional<unsigned> permissions) {
  return state_->begin_file(path, existing, permissions);
}
bool OutputTree::write(std::span<const std::uint8_t> bytes) {
  return state_->write(bytes);
}
Result<> OutputTree::end_file(bool keep, std::int64_t mtime) {
  Result<> why;
  end_file_then(keep, mtime, [&why](const Result<>& w) { why = w; });
  settle();
  return why;
}
void OutputTree::end_file_then(bool keep, std::int64_t mtime, Ended ended) {
  state_->end_file_then(keep, mtime, std::move(ended));
}
void OutputTree::settle() {
  state_->settle();
}
bool OutputTree::file_open() const {
  return state_->file_open();
}
Result<> OutputTree::make_link(const std::string& path, const std::string& target,
                               Existing& existing) {
  return state_->make_link(path, target, existing);
}
bool OutputTree::link_stays_inside(const std::string& path, const std::string& target) {
  return state_->link_stays_inside(path, target);
}
Result<> OutputTree::finish_folder(const std::string& path, std::optional<unsigned> permissions,
                                   std::int64_t mtime) {
  return state_->finish_folder(path, permissions, mtime);
}

}  // namespace ruo::app
