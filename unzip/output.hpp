// The output directory as ruo-unzip writes into it: folders made below it, never through a
// symbolic link; each file written to a temporary file beside its target and put in place only
// when the member ended whole; nothing replaced unless asked.
//
// A file is an unnamed temporary file (O_TMPFILE), opened when it begins, written in pieces and
// linked in under its name when it ends, which fails when the name exists; nothing is ever left
// of it. Files where the kernel or file system cannot do that are named temporary files
// (".ruo-unzip-PID-N", another N where that name is taken) renamed into place; so is every file
// with -o, where an existing one is to be replaced. Whether a name is taken is looked up before
// the member is written, except in a folder that held nothing when first met, where the names
// this run took there answer.
//
// Every path is resolved below the output directory with openat2 (RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS) where the kernel has it, else one component at a time with O_NOFOLLOW and
// O_DIRECTORY. Every signal whose default action ends the process removes the named temporary
// file being written before the process ends by it. A named temporary file is locked (flock) by
// its writer while it exists; one found unlocked in a folder this run writes into was left by a
// run that ended without removing it (SIGKILL), and is removed, and said.
//
// An unnamed file's bytes are written and the file put in place by placing threads (the
// placers, as many as asked for, started with the first unnamed file; with one, the unnamed file
// is opened on the caller's thread when it begins, with several by the placer that gets its
// first piece, which tells an open that failed when the file ends): the file's descriptor goes
// to a placer with each piece (each buffered whole; the buffers are as many whatever the number
// of placers: a file begins in a small one and moves to a large one when it outgrows it; an idle
// placer is woken for a few small files at once, at once for a large piece or when this thread
// waits) and comes back with the piece's answer, the last piece when the file ends, while the
// caller goes on in another buffer, waiting only when every buffer of the size it needs is on
// its way or the file's descriptor is; only one piece of a file is on its way at a time, so its
// pieces are written in order.
// Several files are placed at once; what is to be done once a file is in place (end_file_then)
// runs on the caller's thread, in the order the files ended, whichever placer finished first.
// Whatever depends on what is on disk waits first for the files on their way that it could
// meet: a look at a name one of them takes, a named temporary file, a folder, a link. The folders
// can be made on a thread of their own while files are begun (make_folders_meanwhile): a file
// waits for the folders it could meet, and what is told waits for the folders' answers. Named
// files are written on the caller's thread, as is a copy of an unnamed one a placer hands back
// written where the system cannot link it in (or could not open it: no unnamed files there).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace ruo::app {

// The signals sent to the process (all that end it but those a thread raises by what it does
// itself): the threads that place files or decode members block them, so that the tree's thread
// takes them and its handler removes the named temporary file being written; so does the tree's
// thread while it makes one and says it is to be removed.
const sigset_t& sent_signals();

// Blocks the signals sent to the process on this thread while it lives.
class SentSignalsBlocked {
 public:
  SentSignalsBlocked() { pthread_sigmask(SIG_BLOCK, &sent_signals(), &before_); }
  ~SentSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SentSignalsBlocked(const SentSignalsBlocked&) = delete;
  SentSignalsBlocked& operator=(const SentSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

enum class Overwrite : std::uint8_t { refuse, replace, skip };

// What becomes of a path that already exists.
enum class Existing : std::uint8_t { none, kept_quietly, refused };

// How files are put in place: unnamed temporary files where they can be, or always named ones;
// as on a file system without unnamed files (the first refused at its open, then named files);
// or as on a system that cannot link an unnamed file in (those sent to the placer before it
// said so handed back written and copied into named files, then named files).
enum class Placing : std::uint8_t {
  unnamed_where_possible,
  named,
  as_without_unnamed,
  as_without_links
};

// Starts a thread that runs `body`, or throws std::system_error where none can be had.
using StartThread = std::function<std::thread(std::function<void()> body)>;

// The placing threads that pay for `jobs` decoding threads: one for one (the caller's thread then
// opens each file while the placer puts the one before in place), else as many as the decoding
// threads up to three. Placers put the files of one folder in place one at a time (the folder's
// lock), so that more buy little and spend CPU waiting for it, which the decoding threads beside
// them lack (a fourth took 7-16 % more wall time and 8-15 % more CPU on 50,000 tiny files).
unsigned default_placers(unsigned jobs);

class OutputTree {
 public:
  // Opens `directory` (made when it does not exist, one level); the cause on failure. Files are
  // placed by `placers` threads, each started with `start_thread` (by default, a std::thread)
  // with the signals sent to the process blocked; where a start fails after the first, by those
  // that started; where the first fails, on the caller's thread, as named files.
  static Result<OutputTree> open(const std::string& directory, Overwrite overwrite,
                                 Placing placing = Placing::unnamed_where_possible,
                                 StartThread start_thread = {}, unsigned placers = 1);
  OutputTree(OutputTree&& other) noexcept;
  OutputTree& operator=(OutputTree&& other) noexcept;
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  // Files still on their way are put in place; what was to be done when they ended is not (its
  // caller is gone: a caller that reports settles first).
  ~OutputTree();

  // Told the path of each temporary file an earlier run left, as it is removed.
  using LeftoverRemoved = std::function<void(const std::string& path)>;
  void on_leftover_removed(LeftoverRemoved told);

  // Makes the folder `path` (and the folders above it); the cause on failure.
  Result<> make_folder(const std::string& path);
  // Told the answer for the folder at an index of make_folders_meanwhile's paths.
  using Told = std::function<void(std::size_t index, const Result<>& answer)>;
  // make_folder for each of `paths`, in order, on a thread of its own while this thread goes on
  // (here, where no thread can be had). A file or link begun meanwhile waits for the folders it
  // could meet; what is told of the files that end meanwhile waits until `told` has had each
  // folder's answer, in order, on this thread, which happens once the folders are made and this
  // thread next looks (settle at the latest). Whatever else looks at folders waits for them all.
  void make_folders_meanwhile(std::vector<std::string> paths, Told told);

  // Starts a file at `path` that is to have `permissions` (default: 0666 less the umask): checks
  // what is there and readies a temporary file beside it.
  // Nothing (with `existing` set) when the path exists and is not to be replaced, or the cause.
  Result<> begin_file(const std::string& path, Existing& existing,
                      std::optional<unsigned> permissions);
  // Appends to the open file; buffered, written in large pieces. False once a write failed.
  bool write(std::span<const std::uint8_t> bytes);
  // Ends the open file: with `keep`, gives it its mode and time and puts it in place; otherwise
  // removes it. The cause when it could not be kept.
  Result<> end_file(bool keep, std::int64_t mtime);
  // What is done once a file ended: told the cause when it could not be kept.
  using Ended = std::function<void(const Result<>& placed)>;
  // end_file, where `ended` is run once the file is in place (or could not be), on this thread,
  // after those of the files that ended before it; an unnamed file is put in place meanwhile.
  void end_file_then(bool keep, std::int64_t mtime, Ended ended);
  // Waits for every file on its way and runs what was to be done when each ended, in order.
  void settle();
  bool file_open() const;

  // Makes `path` a symbolic link to `target`, replaced only as files are.
  Result<> make_link(const std::string& path, const std::string& target, Existing& existing);
  // Whether `target`, read from the folder of the link at `path`, stays below the output
  // directory without passing through a symbolic link. The paths it passes stay recorded for
  // make_link: a later link at one of them would change where this one leads, and is refused.
  bool link_stays_inside(const std::string& path, const std::string& target);

  // Gives a folder made for a directory entry its mode and time (after the files in it); the
  // cause when it could not.
  Result<> finish_folder(const std::string& path, std::optional<unsigned> permissions,
                         std::int64_t mtime);

 private:
  class State;
  explicit OutputTree(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ruo::app
