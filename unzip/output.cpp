#include "unzip/output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace ruo::app {

namespace {

constexpr std::size_t kWritePiece = 1 << 20;

// The buffers of files: one filled while the others' files are put in place.
constexpr std::size_t kBuffers = 8;

constexpr const char* kNotReplaced = "exists; not replaced (-o replaces, -n skips)";

// link_unnamed's answer when unnamed files cannot be linked in at all here.
constexpr int kCannotLink = -1;

// The temporary file being written, for the signal handler: its folder and name.
volatile sig_atomic_t interrupted_folder = -1;
char interrupted_name[64];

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

// The errors of an unnamed file's open that say the file system has none.
bool no_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Writes the whole of `bytes`: 0, or the error (ENOSPC where the system took nothing more).
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

// Gives an open file its mode (with `set_mode`: where the umask took bits from it) and its
// time: 0, or the error.
int set_mode_and_time(int fd, unsigned mode, bool set_mode, std::int64_t mtime) {
  if (set_mode && fchmod(fd, mode & 0777) != 0) return errno;
  const timespec times[2] = {{.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0},
                             {.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0}};
  if (futimens(fd, times) != 0) return errno;
  return 0;
}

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

// A piece of an unnamed file, as the placer takes it.
struct OutputTree::PlacerJob {
  int folder = -1;
  std::string base;
  unsigned mode = 0;
  bool set_mode = false;
  std::int64_t mtime = 0;
  LinkWay way = LinkWay::descriptor;  // as it ended: the way that linked it
  bool refuse_unnamed = false;        // as on a file system without unnamed files
  bool first = true;                  // the file's first piece: it is opened
  bool last = true;                   // its last: it is put in place (with `keep`) or dropped
  bool keep = true;
  std::vector<std::uint8_t> bytes;
};

// The placer's answer to a piece: `piece` (its buffer back) or, where the file could not be
// opened, `handed_back` with its bytes; to the last one, what became of the file (`unlinkable`
// when it is written but cannot be linked in here, its descriptor, open to read, in `fd`).
struct OutputTree::PlacerAnswer {
  enum class Outcome : std::uint8_t {
    placed,
    write_failed,
    failed,
    exists,
    dropped,
    handed_back,
    unlinkable,
    piece
  };
  Outcome outcome = Outcome::placed;
  int error = 0;
  int fd = -1;
  PlacerJob job;  // its buffer back, and, handed back, what a named file of it needs
};

// The placer: a thread that takes unnamed files in pieces, one file after another, and makes
// each from its pieces (an O_TMPFILE file in its folder, opened with the first, written piece by
// piece, given its mode and time and linked in under its name with the last), answering each
// piece in the same order. It touches no state of the tree: each piece carries what it needs,
// and the answers are taken up on the tree's thread.
class OutputTree::Placer {
 public:
  using Job = PlacerJob;
  using Result = PlacerAnswer;
  using Outcome = PlacerAnswer::Outcome;
  // The file being made: its descriptor, and the first error (or the open's, handed back).
  struct Making {
    int fd = -1;
    int error = 0;
    bool handed_back = false;
  };

  Placer() {
    // The interrupting signals stay with the tree's thread, which knows the named temporary
    // file to remove; an unnamed file leaves nothing behind anyway.
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;
  // Ends once every job sent is done.
  ~Placer() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
  }

  void send(Job job) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    work_.notify_one();
  }
  // The answer to the oldest job not yet taken; with `wait`, waits for it.
  std::optional<Result> take(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) done_.wait(lock, [this] { return !results_.empty(); });
    if (results_.empty()) return std::nullopt;
    Result r = std::move(results_.front());
    results_.pop_front();
    return r;
  }
  // Waits until `count` answers are there to take, or every job sent is done.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    wanted_ = count;
    done_.wait(lock, [&] { return results_.size() >= count || (jobs_.empty() && !busy_); });
    wanted_ = 1;
  }
  // Does here the jobs the thread has not started on, rather than wait for it to come to them,
  // and waits for the one it is on: every job sent is then done, and answered in order. The
  // pieces of one file stay in order: where the next one continues the file the thread is on,
  // its piece in progress is waited for first.
  void finish_here() {
    std::unique_lock lock(mutex_);
    if (!jobs_.empty() && !jobs_.front().first) done_.wait(lock, [this] { return !busy_; });
    std::deque<Job> here;
    here.swap(jobs_);
    // Idle, the thread is between pieces of the file it is making, if any: done here on.
    const bool go_on = !busy_;
    lock.unlock();
    Making apart;
    Making& making = go_on ? making_ : apart;
    std::vector<Result> answers;
    for (Job& job : here)
      answers.push_back(place(std::move(job), making));
    lock.lock();
    done_.wait(lock, [this] { return !busy_; });
    if (!go_on) making_ = apart;
    for (Result& r : answers)
      results_.push_back(std::move(r));
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      Result r = place(std::move(job), making_);
      lock.lock();
      results_.push_back(std::move(r));
      busy_ = false;
      const bool tell = results_.size() >= wanted_ || jobs_.empty();
      lock.unlock();
      if (tell) done_.notify_all();
      lock.lock();
    }
  }
  static Result place(Job job, Making& making);

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job> jobs_;
  std::deque<Result> results_;
  Making making_;           // the thread's, while busy; the caller's in finish_here while idle
  std::size_t wanted_ = 1;  // the answers a waiting caller waits for
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

OutputTree::Placer::Result OutputTree::Placer::place(Job job, Making& making) {
  Result r;
  if (job.first) {
    making = {};
    if (job.refuse_unnamed) {
      making.error = EOPNOTSUPP;
    } else {
      making.fd = openat(job.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, job.mode & 0777);
      if (making.fd < 0) making.error = errno;
    }
    making.handed_back = making.fd < 0;
  }
  if (making.handed_back) {
    r.outcome = Outcome::handed_back;
    r.error = making.error;
    r.job = std::move(job);
    if (r.job.last) making = {};
    return r;
  }
  // After a failed write, the file's pieces are only buffers to give back.
  if (making.error == 0 && job.keep) {
    if (const int error = write_all(making.fd, job.bytes)) {
      making.error = error;
      r.outcome = Outcome::write_failed;
    }
  }
  if (!job.last) {
    r.outcome = Outcome::piece;
    r.job = std::move(job);
    return r;
  }
  const int fd = making.fd;
  const int written = making.error;
  making = {};
  if (!job.keep || written != 0) {
    close(fd);
    r.outcome = job.keep ? Outcome::write_failed : Outcome::dropped;
    r.error = written;
    r.job = std::move(job);
    return r;
  }
  if (const int failed = set_mode_and_time(fd, job.mode, job.set_mode, job.mtime)) {
    r = {.outcome = Outcome::failed, .error = failed, .fd = -1, .job = {}};
  }
  const int linked = r.error != 0 ? 0 : link_unnamed(fd, job.folder, job.base, job.way);
  if (r.error == 0 && linked == kCannotLink) {
    r.outcome = Outcome::unlinkable;
    r.fd = fd;
    r.job = std::move(job);
    return r;
  }
  const bool closed = close(fd) == 0;
  const int close_error = errno;
  if (r.error == 0) {
    if (linked == EEXIST) {
      r.outcome = Outcome::exists;
    } else if (linked != 0) {
      r = {.outcome = Outcome::failed, .error = linked, .fd = -1, .job = {}};
    } else if (!closed) {
      unlinkat(job.folder, job.base.c_str(), 0);
      r = {.outcome = Outcome::failed, .error = close_error, .fd = -1, .job = {}};
    }
  }
  r.job = std::move(job);
  return r;
}

std::string OutputTree::temporary_name() {
  return ".ruo-unzip-" + std::to_string(pid_) + "-" + std::to_string(counter_++);
}

OutputTree::OutputTree(int root, Overwrite overwrite, Placing placing)
    : root_(root), overwrite_(overwrite), placing_(placing), pid_(getpid()) {
  umask_ = umask(0);
  umask(umask_);
  install_interrupt_handlers();
}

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
      root_looked_at_(other.root_looked_at_),
      placer_(std::move(other.placer_)),
      on_its_way_(std::move(other.on_its_way_)),
      spare_buffers_(std::move(other.spare_buffers_)),
      buffers_made_(other.buffers_made_),
      in_flight_(other.in_flight_),
      retired_folders_(std::move(other.retired_folders_)) {
  other.root_ = -1;
  other.parent_fd_ = -1;
  other.on_its_way_.clear();
  other.in_flight_ = 0;
  other.retired_folders_.clear();
}

OutputTree::~OutputTree() {
  // Files still on their way are put in place; what was to be done when they ended is not (its
  // caller is gone: a caller that reports settles first).
  for (OnItsWay& w : on_its_way_)
    w.ended = nullptr;
  if (file_) static_cast<void>(end_file(false, 0));  // dropped: nothing to tell
  collect(true);
  placer_.reset();
  forget_parent();
  if (root_ >= 0) close(root_);
}

Result<OutputTree> OutputTree::open(const std::string& directory, Overwrite overwrite,
                                    Placing placing) {
  const std::string path = directory.empty() ? "." : directory;
  const bool made = mkdir(path.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) return system_failure(errno);
  const int root = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return system_failure(errno);
  OutputTree tree(root, overwrite, placing);
  if (made) tree.taken_in_[""];
  tree.root_looked_at_ = made;
  return tree;
}

std::unordered_set<std::string>* OutputTree::names_taken_in(const std::string& folder) {
  if (const auto it = taken_in_.find(folder); it != taken_in_.end()) return &it->second;
  // The output directory, found there already, is looked at once; other folders are known only
  // when this run made them.
  if (!folder.empty() || root_looked_at_) return nullptr;
  root_looked_at_ = true;
  collect(true);
  return is_empty_folder(root_) ? &taken_in_[""] : nullptr;
}

void OutputTree::note_taken(const std::string& path, bool is_folder) {
  if (const auto it = taken_in_.find(folder_of(path)); it != taken_in_.end()) {
    it->second.insert(name_key(base_of(path)));
  }
  if (is_folder) taken_in_.try_emplace(path);
}

void OutputTree::forget_parent() {
  if (parent_fd_ >= 0 && parent_fd_ != root_) {
    retired_folders_.push_back(parent_fd_);
    close_retired_folders();
  }
  parent_fd_ = -1;
  parent_path_.clear();
}

void OutputTree::close_retired_folders() {
  std::erase_if(retired_folders_, [this](int fd) {
    for (const OnItsWay& w : on_its_way_)
      if (w.folder == fd) return false;
    close(fd);
    return true;
  });
}

bool OutputTree::on_its_way(const std::string& path, bool or_above) const {
  if (on_its_way_.empty()) return false;
  std::vector<std::string> keys{path_key(path)};
  for (std::size_t slash = path.find('/'); or_above && slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    keys.push_back(path_key(path.substr(0, slash)));
  }
  for (const OnItsWay& w : on_its_way_) {
    if (std::find(keys.begin(), keys.end(), w.key) != keys.end()) return true;
  }
  return false;
}

bool OutputTree::send_piece(OpenFile& f, bool last, bool keep, std::int64_t mtime, Ended* ended) {
  if (!placer_) {
    try {
      placer_ = std::make_unique<Placer>();
    } catch (const std::system_error&) {
      link_way_ = LinkWay::none;  // no thread to be had: named files, made here
      return false;
    }
  }
  const unsigned wanted = f.mode & 0777;
  if (last) {
    on_its_way_.push_back(OnItsWay{.path = f.path,
                                   .key = path_key(f.path),
                                   .folder = f.folder,
                                   .ended = ended ? std::move(*ended) : nullptr});
  }
  placer_->send(Placer::Job{.folder = f.folder,
                            .base = f.base,
                            .mode = f.mode,
                            .set_mode = (wanted & ~umask_) != wanted,
                            .mtime = mtime,
                            .way = link_way_,
                            .refuse_unnamed = placing_ == Placing::as_without_unnamed,
                            .first = !f.sent,
                            .last = last,
                            .keep = keep,
                            .bytes = std::move(pending_)});
  f.sent = true;
  ++in_flight_;
  pending_ = {};
  return true;
}

void OutputTree::give_back(std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  spare_buffers_.push_back(std::move(buffer));
}

Result<> OutputTree::take_back(Placer::Result first, bool& ended) {
  if (no_unnamed_files(first.error)) link_way_ = LinkWay::none;
  // Every piece sent is then answered: those of this file follow its first.
  placer_->finish_here();
  ended = !on_its_way_.empty();
  OpenFile f;
  if (ended) {
    const OnItsWay& w = on_its_way_.front();
    f = {.fd = -1,
         .folder = w.folder,
         .temporary = {},
         .base = first.job.base,
         .path = w.path,
         .mode = first.job.mode};
  } else {
    f = *file_;
  }
  Result<> why;
  if (!open_named(f)) why = cause(errno);
  Placer::Result r = std::move(first);
  for (;;) {
    if (why.ok()) {
      if (const int error = write_all(f.fd, r.job.bytes)) why = system_failure(error);
    }
    const bool last = r.job.last;
    const bool keep = r.job.keep;
    const std::int64_t mtime = r.job.mtime;
    give_back(r.job.bytes);
    if (last) {
      if (f.fd < 0) return keep ? why : Result<>();
      return end_named(f, keep, mtime, {}, why);
    }
    std::optional<Placer::Result> next = placer_->take(false);
    if (!next) break;  // the rest of the file is still to come, here
    --in_flight_;
    r = std::move(*next);
  }
  f.sent = false;
  *file_ = std::move(f);
  write_error_ = why;
  return {};
}

Result<> OutputTree::copy_back(OpenFile& f, int from, std::vector<std::uint8_t>& buffer,
                               std::int64_t mtime) {
  Result<> why;
  if (!open_named(f)) why = cause(errno);
  buffer.resize(kWritePiece);
  for (off_t at = 0; why.ok();) {
    const ssize_t got = pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) why = cause(errno);
    if (got <= 0) break;
    if (const int error = write_all(f.fd, std::span(buffer).first(static_cast<std::size_t>(got))))
      why = system_failure(error);
    at += got;
  }
  close(from);
  if (f.fd < 0) return why;
  return end_named(f, true, mtime, {}, why);
}

bool OutputTree::collect_one(bool wait) {
  if (in_flight_ == 0) return false;
  std::optional<Placer::Result> r = placer_->take(wait);
  if (!r) return false;
  --in_flight_;
  Result<> why;
  if (r->outcome == Placer::Outcome::handed_back) {
    // The file system cannot make it unnamed: a named file of the same bytes, made once the
    // files after it are in place.
    bool ended = false;
    why = take_back(std::move(*r), ended);
    if (!ended) return true;
  } else if (r->outcome == Placer::Outcome::piece) {
    give_back(r->job.bytes);
    return true;
  } else {
    link_way_ = std::max(link_way_, r->job.way);
    switch (r->outcome) {
      case Placer::Outcome::placed:
      case Placer::Outcome::dropped:
      case Placer::Outcome::write_failed:
        if (r->error != 0) why = system_failure(r->error);
        break;
      case Placer::Outcome::failed:
        why = cause(r->error);
        break;
      case Placer::Outcome::exists:
        why = failure(kNotReplaced);
        break;
      case Placer::Outcome::handed_back:
      case Placer::Outcome::piece:
        break;                             // taken up above
      case Placer::Outcome::unlinkable: {  // a named file of its bytes, read back
        placer_->finish_here();
        const OnItsWay& w = on_its_way_.front();
        OpenFile f{.fd = -1,
                   .folder = w.folder,
                   .temporary = {},
                   .base = r->job.base,
                   .path = w.path,
                   .mode = r->job.mode};
        why = copy_back(f, r->fd, r->job.bytes, r->job.mtime);
        break;
      }
    }
    give_back(r->job.bytes);
  }
  OnItsWay w = std::move(on_its_way_.front());
  on_its_way_.pop_front();
  close_retired_folders();
  if (w.ended) w.ended(why);
  return true;
}

void OutputTree::collect(bool wait) {
  if (wait && in_flight_ > 0) placer_->finish_here();
  while (collect_one(wait)) {
  }
}

void OutputTree::take_buffer() {
  if (pending_.capacity() >= kWritePiece) {
    pending_.clear();
    return;
  }
  if (spare_buffers_.empty() && buffers_made_ >= kBuffers) {
    // Every buffer on its way: half of them back at once, with one wake-up.
    placer_->wait_for(kBuffers / 2);
    collect(false);
  }
  if (!spare_buffers_.empty()) {
    pending_ = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
    return;
  }
  // Room for a whole write piece and the module's longest write past it: the buffer never
  // moves, and its pages are touched only as far as files reach.
  ++buffers_made_;
  pending_.reserve(kWritePiece + 0x10000);
}

int OutputTree::parent(const std::string& path, bool make) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return root_;
  const std::string folder = path.substr(0, slash);
  if (parent_fd_ >= 0 && folder == parent_path_) return parent_fd_;
  // Where a file on its way takes a name on the way to the folder, what is found there waits
  // for it.
  if (on_its_way(folder, true)) collect(true);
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

Result<> OutputTree::make_folder(const std::string& path) {
  collect(true);
  const int folder = parent(path, true);
  if (folder < 0) return cause(errno);
  const std::string base = base_of(path);
  if (mkdirat(folder, base.c_str(), 0777) == 0) {
    note_taken(path, true);
    return {};
  }
  const int error = errno;
  struct stat st {};
  if (error == EEXIST && fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    return {};
  }
  if (error == EEXIST) return failure("a file of that name is in the way");
  return cause(error);
}

Result<> OutputTree::check_existing(int folder, const std::string& path, Existing& existing) {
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

Result<> OutputTree::begin_file(const std::string& path, Existing& existing,
                                std::optional<unsigned> permissions,
                                std::uint64_t /*expected_size*/) {
  collect(false);
  const int folder = parent(path, true);
  if (folder < 0) return cause(errno);
  const std::string base = base_of(path);
  if (auto why = check_existing(folder, path, existing); !why.ok()) return why;
  if (existing != Existing::none) return {};

  OpenFile f{.fd = -1,
             .folder = folder,
             .temporary = {},
             .base = base,
             .path = path,
             .mode = permissions.value_or(0666 & ~umask_)};
  take_buffer();
  // The file is made unnamed by the placer, from the pieces sent to it; where the file system
  // cannot, the placer hands them back and a named file is made of them.
  if (placing_ == Placing::named || overwrite_ == Overwrite::replace ||
      link_way_ == LinkWay::none) {
    collect(true);
    if (!open_named(f)) return cause(errno);
  }
  file_ = std::move(f);
  write_error_ = Result<>();
  return {};
}

bool OutputTree::open_named(OpenFile& f) {
  f.temporary = temporary_name();
  watch_temporary(f.folder, f.temporary);
  f.fd = openat(f.folder, f.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                f.mode & 0777);
  if (f.fd >= 0) return true;
  const int error = errno;
  unwatch_temporary();
  f.temporary.clear();
  errno = error;
  return false;
}

bool OutputTree::write(std::span<const std::uint8_t> bytes) {
  if (!file_ || !write_error_.ok()) return false;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  if (pending_.size() < kWritePiece) return true;
  if (file_->fd < 0 && send_piece(*file_, false, true, 0, nullptr)) {
    // The placer writes it; where it hands the file back, a named file from here on.
    take_buffer();
    return write_error_.ok();
  }
  // No placer to be had: a named file from here on.
  if (file_->fd < 0) {
    collect(true);
    if (!open_named(*file_)) {
      write_error_ = system_failure(errno);
      return false;
    }
  }
  if (const int error = write_all(file_->fd, pending_)) write_error_ = system_failure(error);
  pending_.clear();
  return write_error_.ok();
}

// Writes `bytes` and gives the file its mode and time.
Result<> OutputTree::complete(const OpenFile& f, std::span<const std::uint8_t> bytes,
                              std::int64_t mtime) {
  if (const int error = write_all(f.fd, bytes)) return system_failure(error);
  const unsigned wanted = f.mode & 0777;
  if (const int error = set_mode_and_time(f.fd, f.mode, (wanted & ~umask_) != wanted, mtime)) {
    return cause(error);
  }
  return {};
}

// Links the unnamed file `fd` in as `name` the way `way` says, moving on to the next way where
// one cannot: 0, the error, or kCannotLink when unnamed files cannot be linked in here at all.
int OutputTree::link_unnamed(int fd, int folder, const std::string& name, LinkWay& way) {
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

Result<> OutputTree::place(int folder, const std::string& temporary, const std::string& base,
                           Existing& existing) {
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

// Ends the named file `f`, whose last `bytes` are still to be written, once written with
// `earlier_error`.
Result<> OutputTree::end_named(OpenFile& f, bool keep, std::int64_t mtime,
                               std::span<const std::uint8_t> bytes, const Result<>& earlier_error) {
  Result<> why;
  if (keep) why = !earlier_error.ok() ? earlier_error : complete(f, bytes, mtime);
  if (close(f.fd) != 0 && keep && why.ok()) why = cause(errno);
  if (!keep || !why.ok()) {
    unlinkat(f.folder, f.temporary.c_str(), 0);
    unwatch_temporary();
    return keep ? why : earlier_error;
  }
  Existing existing = Existing::none;
  why = place(f.folder, f.temporary, f.base, existing);
  unwatch_temporary();
  if (why.ok() || existing == Existing::refused) note_taken(f.path, false);
  return why;
}

Result<> OutputTree::named_from(OpenFile& f, std::span<const std::uint8_t> bytes,
                                std::int64_t mtime) {
  if (!open_named(f)) return cause(errno);
  return end_named(f, true, mtime, bytes, Result<>());
}

void OutputTree::end_file_then(bool keep, std::int64_t mtime, Ended ended) {
  Result<> why;
  if (file_) {
    OpenFile f = std::move(*file_);
    file_.reset();
    if (f.fd < 0 && (f.sent || (keep && write_error_.ok()))) {
      // Its name is taken from now on: a later file of that name waits for it and finds it.
      if (keep) note_taken(f.path, false);
      if (send_piece(f, true, keep, mtime, &ended)) return;
      why = named_from(f, pending_, mtime);
    } else {
      why = f.fd < 0 ? write_error_ : end_named(f, keep, mtime, pending_, write_error_);
    }
    pending_.clear();
  }
  collect(true);
  if (ended) ended(why);
}

Result<> OutputTree::end_file(bool keep, std::int64_t mtime) {
  Result<> why;
  end_file_then(keep, mtime, [&why](const Result<>& w) { why = w; });
  settle();
  return why;
}

Result<> OutputTree::make_link(const std::string& path, const std::string& target,
                               Existing& existing) {
  collect(true);
  const int folder = parent(path, true);
  if (folder < 0) return cause(errno);
  const std::string base = base_of(path);
  if (auto why = check_existing(folder, path, existing); !why.ok()) return why;
  if (existing != Existing::none) return {};
  // A link here would change where an earlier link's target leads.
  for (const std::string& passed : passed_through_) {
    if (passed == path) return failure("an earlier link's target passes through it");
  }
  const std::string temporary = temporary_name();
  watch_temporary(folder, temporary);
  if (symlinkat(target.c_str(), folder, temporary.c_str()) != 0) {
    unwatch_temporary();
    return cause(errno);
  }
  auto why = place(folder, temporary, base, existing);
  unwatch_temporary();
  if (why.ok() || existing == Existing::refused) note_taken(path, false);
  if (why.ok()) {
    links_.push_back(path);
    passed_through_.insert(passed_through_.end(), last_walk_.begin(), last_walk_.end());
  }
  return why;
}

bool OutputTree::link_stays_inside(const std::string& path, const std::string& target) {
  collect(true);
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

void OutputTree::finish_folder(const std::string& path, std::optional<unsigned> permissions,
                               std::int64_t mtime) {
  collect(true);
  const int folder = parent(path, false);
  if (folder < 0) return;
  const std::string base = base_of(path);
  struct stat st {};
  if (fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
  if (permissions) fchmodat(folder, base.c_str(), *permissions & 0777, 0);
  const timespec times[2] = {{.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0},
                             {.tv_sec = static_cast<time_t>(mtime), .tv_nsec = 0}};
  utimensat(folder, base.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace ruo::app
