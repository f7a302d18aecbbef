// The recording's file while it is written: a file of its own in FILE's folder that gets a name
// only when the recording is finished, and then FILE's by a rename, so FILE never holds a part of
// a recording.
//
// Where the file system can (O_TMPFILE), the file has no name at all while it is written, so no
// way out of the process, not even SIGKILL, leaves anything behind; it is linked as
// ".NAME.PID.N.tmp" just before the rename. Elsewhere it is made under that name from the start.
// Either way the writer holds an exclusive flock on it for as long as it lives: a ".NAME.PID.N.tmp"
// of a recording whose lock is free and whose process is gone is a leftover, removed when the next
// recording starts in that folder.
#pragma once

#include <filesystem>
#include <string>

namespace ruo::record {

class OutputFile {
 public:
  // `named`: FILE as the user gave it, for messages. An existing FILE is refused ("already
  // exists (--force replaces it)") unless `replace`; a replaced FILE keeps its mode. A symlink
  // is followed: its target is what is written and replaced, the link stays. Throws
  // FrontendError "FILE: <cause>".
  OutputFile(const std::filesystem::path& named, bool replace);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }

  // Writes the file out to the disk and puts it in place. Throws FrontendError "FILE: <cause>";
  // the file is gone then.
  void put_in_place();

  // Removes what was written; nothing is left.
  void discard();

 private:
  [[noreturn]] void fail(const std::string& cause) const;

  std::filesystem::path named_;
  std::filesystem::path target_;     // FILE with its symlinks followed
  std::filesystem::path temporary_;  // the name the file has, empty while it has none
  int fd_ = -1;
};

// Removes the leftover temporary files of recordings into `folder` (".NAME.PID.N.tmp", NAME a
// recording's name) whose lock is free and whose process is gone. Failures are ignored: a file
// that cannot be removed is only left as it was.
void remove_leftovers(const std::filesystem::path& folder);

}  // namespace ruo::record
