// The output directory as ruo-unzip writes into it: folders made below it, never through a
// symbolic link; each file written to a temporary file beside its target and put in place only
// when the member ended whole; nothing replaced unless asked.
//
// A file is an unnamed temporary file (O_TMPFILE), written in pieces and linked in under its
// name when it ends, which fails when the name exists; nothing is ever left of it. Files where
// the kernel or file system cannot do that are named temporary files (".ruo-unzip-PID-N")
// renamed into place; so is every file with -o, where an existing one is to be replaced. Whether
// a name is taken is looked up before the member is written, except in a folder that held
// nothing when first met, where the names this run took there answer.
//
// Every path is resolved below the output directory with openat2 (RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS) where the kernel has it, else one component at a time with O_NOFOLLOW and
// O_DIRECTORY. An interrupting signal (SIGINT, SIGTERM, SIGHUP) removes the temporary file of
// the member being written before the process ends by it.
//
// An unnamed file is made by a worker thread (the placer, started with the first one): its
// bytes go to the placer in pieces, each buffered whole (a few buffers, reserved once), the last
// when the file ends, and the caller goes on in another buffer, waiting only when every one is
// on its way. What is to be done once a file is in place (end_file_then) runs on the caller's
// thread, in the order the files ended. Whatever depends on what is on disk waits first for the
// files on their way that it could meet (putting in place itself those the placer has not
// started on): a look at a name one of them takes, a named temporary file, a folder, a link.
// Named files are written on the caller's thread, as is an unnamed one the placer hands back
// (its pieces) where the file system cannot make or link it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"

namespace ruo::app {

enum class Overwrite : std::uint8_t { refuse, replace, skip };

// What becomes of a path that already exists.
enum class Existing : std::uint8_t { none, kept_quietly, refused };

// How files are put in place: unnamed temporary files where they can be, or always named ones;
// or as on a file system without unnamed files (each tried, refused, then made a named file).
enum class Placing : std::uint8_t { unnamed_where_possible, named, as_without_unnamed };

class OutputTree {
 public:
  // Opens `directory` (made when it does not exist, one level); the cause on failure.
  static Result<OutputTree> open(const std::string& directory, Overwrite overwrite,
                                 Placing placing = Placing::unnamed_where_possible);
  OutputTree(OutputTree&& other) noexcept;
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  OutputTree& operator=(OutputTree&&) = delete;
  ~OutputTree();

  // Makes the folder `path` (and the folders above it); the cause on failure.
  Result<> make_folder(const std::string& path);

  // Starts a file at `path` that is to have `permissions` (default: 0666 less the umask) (and
  // about `expected_size` bytes, which changes nothing now): checks what is there and readies a
  // temporary file beside it.
  // Nothing (with `existing` set) when the path exists and is not to be replaced, or the cause.
  Result<> begin_file(const std::string& path, Existing& existing,
                      std::optional<unsigned> permissions, std::uint64_t expected_size = 0);
  // Appends to the open file; buffered, written in large pieces. False once a write failed.
  bool write(std::span<const std::uint8_t> bytes);
  // Ends the open file: with `keep`, gives it its mode and time and puts it in place; otherwise
  // removes it. The cause when it could not be kept.
  Result<> end_file(bool keep, std::int64_t mtime);
  // What is done once a file ended: told the cause when it could not be kept.
  using Ended = std::function<void(const Result<>& why)>;
  // end_file, where `ended` is run once the file is in place (or could not be), on this thread,
  // after those of the files that ended before it; an unnamed file is put in place meanwhile.
  void end_file_then(bool keep, std::int64_t mtime, Ended ended);
  // Waits for every file on its way and runs what was to be done when each ended, in order.
  void settle() { collect(true); }
  bool file_open() const { return file_.has_value(); }
  // The cause of the first failed write of the open file, if any.
  const Result<>& write_error() const { return write_error_; }

  // Makes `path` a symbolic link to `target`, replaced only as files are.
  Result<> make_link(const std::string& path, const std::string& target, Existing& existing);
  // Whether `target`, read from the folder of the link at `path`, stays below the output
  // directory without passing through a symbolic link. The paths it passes stay recorded for
  // make_link: a later link at one of them would change where this one leads, and is refused.
  bool link_stays_inside(const std::string& path, const std::string& target);

  // Gives a folder made for a directory entry its mode and time (after the files in it).
  void finish_folder(const std::string& path, std::optional<unsigned> permissions,
                     std::int64_t mtime);

 private:
  OutputTree(int root, Overwrite overwrite, Placing placing);
  // The folder holding `path`'s last component, opened (made where missing when `make`); the
  // descriptor stays cached. -1 with errno set on failure.
  int parent(const std::string& path, bool make);
  Result<> check_existing(int folder, const std::string& path, Existing& existing);
  // The names taken in `folder` (made in this run, or found taken when a file was to be put in
  // place), where it held nothing when first met: the output directory, or a folder this run
  // made. Null where that is not known.
  std::unordered_set<std::string>* names_taken_in(const std::string& folder);
  void note_taken(const std::string& path, bool is_folder);
  struct OpenFile;
  bool open_named(OpenFile& f);
  Result<> complete(const OpenFile& f, std::span<const std::uint8_t> bytes, std::int64_t mtime);
  Result<> place(int folder, const std::string& temporary, const std::string& base,
                 Existing& existing);
  void forget_parent();
  std::string temporary_name();  // unique in the run: ".ruo-unzip-PID-N"
  Result<> end_named(OpenFile& f, bool keep, std::int64_t mtime,
                     std::span<const std::uint8_t> bytes, const Result<>& earlier_error);
  // The worker that puts unnamed files in place, one after another in the order they ended.
  class Placer;
  // Sends the bytes buffered of the unnamed file `f` to the placer as its next piece; with
  // `last`, its last, with `ended` (moved away). False where no thread could be started for it.
  bool send_piece(OpenFile& f, bool last, bool keep, std::int64_t mtime, Ended* ended);
  void give_back(std::vector<std::uint8_t>& buffer);
  // Makes a named file, here, of an unnamed one whose first piece `first` the placer handed
  // back, and of its pieces that follow: ended (the file's answer), or the open file, named
  // from then on.
  struct PlacerJob;
  struct PlacerAnswer;
  Result<> take_back(PlacerAnswer first, bool& ended);
  // Makes the file `f` a named one of the unnamed file `from` (closed then).
  Result<> copy_back(OpenFile& f, int from, std::vector<std::uint8_t>& buffer, std::int64_t mtime);
  // Makes the unnamed file `f` a named one of `bytes`, here, and puts it in place.
  Result<> named_from(OpenFile& f, std::span<const std::uint8_t> bytes, std::int64_t mtime);
  // Runs what is to be done for the files the placer is done with; with `wait`, for all.
  void collect(bool wait);
  bool collect_one(bool wait);
  // Whether a file on its way takes `path`, or a name on the way to the folder `path`.
  bool on_its_way(const std::string& path, bool or_above) const;
  // An empty buffer reserved for a whole write piece; waits for one when all are in use.
  void take_buffer();
  void close_retired_folders();

  int root_ = -1;
  Overwrite overwrite_;
  Placing placing_;
  // How an unnamed file is linked in: by its descriptor (AT_EMPTY_PATH), through /proc, or,
  // when neither can (or unnamed files cannot be made), not at all (named files from then on).
  enum class LinkWay : std::uint8_t { descriptor, proc, none } link_way_ = LinkWay::descriptor;
  static int link_unnamed(int fd, int folder, const std::string& name, LinkWay& way);
  mode_t umask_ = 022;
  int pid_ = 0;
  std::string parent_path_;  // the cached folder
  int parent_fd_ = -1;
  std::vector<std::string> links_;           // symbolic links made in this run
  std::vector<std::string> passed_through_;  // paths their targets pass
  std::vector<std::string> last_walk_;       // the paths of link_stays_inside's last target
  std::unordered_map<std::string, std::unordered_set<std::string>> taken_in_;
  bool root_looked_at_ = false;

  struct OpenFile {
    int fd = -1;
    int folder = -1;
    std::string temporary, base;  // temporary: empty for an unnamed file (fd -1: the placer
                                  // makes it from the pieces sent to it)
    std::string path;
    unsigned mode = 0;
    bool sent = false;  // unnamed, pieces of it went to the placer
  };
  std::optional<OpenFile> file_;
  struct OnItsWay {
    std::string path;
    std::string key;  // the folder and the name as name_key has it
    int folder = -1;
    Ended ended;
  };
  std::vector<std::uint8_t> pending_;
  Result<> write_error_;
  unsigned counter_ = 0;

  std::unique_ptr<Placer> placer_;
  std::deque<OnItsWay> on_its_way_;
  std::vector<std::vector<std::uint8_t>> spare_buffers_;
  std::size_t buffers_made_ = 0;
  std::size_t in_flight_ = 0;         // the pieces sent whose answers are not yet taken
  std::vector<int> retired_folders_;  // cached folders given up while files on their way use them
};

}  // namespace ruo::app
