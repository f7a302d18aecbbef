/*
 * Answers a set of INT 21h functions with the host's own files. install hooks `call` into the
 * machine; `call` picks the handler by AH and turns the DosError it returns into the carry flag
 * and AX. Handlers take their arguments from the registers and from guest memory through memory_,
 * which install sets and which must therefore come first. The file functions share files_, where
 * the index is the DOS handle, and look names up in directory_. find_first gathers its matches in
 * found_, and find_next hands them out one by one.
 */
#include "platform/dos.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <tuple>
#include <utility>

#include "platform/dos_functions.hpp"
#include "platform/dos_names.hpp"
#include "platform/machine.hpp"

namespace ruo::platform {

namespace {

constexpr const char* kNotAPlainName = "not a plain file name";
constexpr const char* kNotARegularFile = "not a regular file";
constexpr const char* kSymbolicLink = "a symbolic link, not followed";

DosError failure(std::uint16_t code, std::string cause) {
  return {code, std::move(cause)};
}

std::pair<std::uint16_t, std::uint16_t> dos_time_and_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};  // before 1980: 1 January 1980
  // The year has seven bits, so dates after 2107 keep that year.
  const int year = std::min(tm.tm_year - 80, 127);
  const auto time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  const auto date = static_cast<std::uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return {time, date};
}

}  // namespace

// Until change_directory succeeds, names are looked up in the process's working directory.
Dos::Dos() : directory_(AT_FDCWD), files_(kHandleLimit) {}

Dos::~Dos() {
  for (const OpenFile& f : files_) {
    if (f.fd >= 0) ::close(f.fd);
  }
  if (directory_ != AT_FDCWD) ::close(directory_);
}

void Dos::install(Machine& machine) {
  // Only the address is kept, and the handler captures `this`, so the machine's memory and this
  // object must both stay in place while the interrupt can be raised.
  memory_ = &machine.memory();
  machine.install_interrupt(kDosVector, kFirmwareSegment, kDosHandlerOffset, "DOS: INT 21h",
                            [this](Registers& r) { call(r); });
}

void Dos::call(Registers& r) {
  static constexpr std::array<std::pair<std::uint8_t, Function>, 10> kFunctions{{
      {dos_function::kSetDiskTransferArea, &Dos::set_disk_transfer_area_to},
      {dos_function::kCreate, &Dos::create},
      {dos_function::kOpen, &Dos::open},
      {dos_function::kClose, &Dos::close},
      {dos_function::kRead, &Dos::read},
      {dos_function::kWrite, &Dos::write},
      {dos_function::kDelete, &Dos::remove},
      {dos_function::kSeek, &Dos::seek},
      {dos_function::kFindFirst, &Dos::find_first},
      {dos_function::kFindNext, &Dos::find_next},
  }};
  // AH selects the function; a number not in the table fails as an invalid function.
  const auto entry = std::find_if(kFunctions.begin(), kFunctions.end(),
                                  [&](const auto& f) { return f.first == r.ah(); });
  DosError end = entry != kFunctions.end()
                     ? (this->*entry->second)(r)
                     : failure(dos_error::kInvalidFunction, std::strerror(ENOSYS));
  r.set_carry(end.failed());
  if (end.failed()) r.set_ax(end.code);
  // Tests the cause and not failed(), because write can leave a cause (a full disk) while it still
  // reports a count to the program.
  if (!end.cause.empty()) last_failure_ = std::move(end);
}

DosError Dos::set_disk_transfer_area_to(Registers& r) {
  disk_transfer_area_ = real_mode_linear(r.ds, r.dx());
  return {};
}

DosOutcome Dos::change_directory(const std::string& path) {
  // The new directory is opened before the old one is closed, so a failure leaves the current one
  // in use.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {.error = dos_failure_of_errno(errno)};
  if (directory_ != AT_FDCWD) ::close(directory_);
  directory_ = fd;
  return {};
}

DosOutcome Dos::open_host_path(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting when the path is a pipe; adopt then refuses whatever is
  // not a regular file. The path is the host's and does not pass through plain_name_at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {.error = dos_failure_of_errno(errno)};
  DosOutcome opened;
  opened.error = adopt(fd, true, false, opened.value);
  return opened;
}

// Reads the zero-terminated name at DS:DX. The terminator must come within kNameLimit bytes, so
// the longest name is one byte shorter, and a string without an end cannot run on through memory.
// An empty name fails as a missing file.
DosError Dos::plain_name_at(const Registers& r, std::string& name, bool pattern) {
  name.clear();
  for (std::uint32_t i = 0; i < kNameLimit; ++i) {
    const std::uint8_t c = memory_->read8(real_mode_linear(r.ds, r.dx()) + i);
    if (c == 0) {
      if (name.empty()) return dos_failure_of_errno(ENOENT);
      if (!(pattern ? is_plain_pattern(name) : is_plain_name(name))) {
        return failure(dos_error::kPathNotFound, kNotAPlainName);
      }
      return {};
    }
    name.push_back(static_cast<char>(c));
  }
  return dos_failure_of_errno(ENAMETOOLONG);
}

// Gives null for the standard devices, for numbers beyond the table and for closed slots; callers
// report all three as a bad handle.
Dos::OpenFile* Dos::file(std::uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= files_.size() || files_[handle].fd < 0) {
    return nullptr;
  }
  return &files_[handle];
}

std::optional<std::uint16_t> Dos::free_handle() const {
  for (std::uint16_t h = kFirstFileHandle; h < files_.size(); ++h) {
    if (files_[h].fd < 0) return h;
  }
  return std::nullopt;
}

// Takes ownership of `fd`: it ends up in the table or is closed on every failing path, so callers
// must not close it. The type is checked on the open descriptor and not by name, so it holds for
// the very file that will be used.
DosError Dos::adopt(int fd, bool readable, bool writable, std::uint16_t& handle) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Saved because close may change errno.
    const int error = errno;
    ::close(fd);
    return dos_failure_of_errno(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return dos_failure_of_errno(EISDIR);
    return failure(dos_error::kAccessDenied, kNotARegularFile);
  }
  const auto free = free_handle();
  if (!free) {
    ::close(fd);
    return failure(dos_error::kTooManyOpenFiles, std::strerror(EMFILE));
  }
  // Opened without waiting so that a pipe could not hold the open; a regular file reads normally.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  files_[*free] = OpenFile{fd, readable, writable};
  handle = *free;
  return {};
}

DosError Dos::create(Registers& r) {
  std::string name;
  if (DosError refused = plain_name_at(r, name); refused.failed()) return refused;
  // Checked before openat, so that a full table does not leave a newly created file behind. adopt
  // checks again when it takes the slot.
  if (!free_handle()) return failure(dos_error::kTooManyOpenFiles, std::strerror(EMFILE));
  // The mode matters only when the file is new, and the umask still applies. Even with 0444 the
  // descriptor opened here can write.
  const mode_t mode = (r.cx() & dos_attribute::kReadOnly) ? 0444 : 0666;
  // Truncated only once it is known to be a regular file: a pipe or device keeps its state.
  const int fd = openat(directory_, name.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    // O_NOFOLLOW makes openat fail with ELOOP when the name is a symbolic link.
    if (errno == ELOOP) return failure(dos_error::kAccessDenied, kSymbolicLink);
    return dos_failure_of_errno(errno);
  }
  std::uint16_t handle = 0;
  if (DosError refused = adopt(fd, true, true, handle); refused.failed()) return refused;
  if (ftruncate(files_[handle].fd, 0) != 0) {
    const int e = errno;
    ::close(files_[handle].fd);
    // adopt has already entered the descriptor, so the slot must be emptied here or the handle
    // would stay taken by a closed file.
    files_[handle] = OpenFile{};
    return dos_failure_of_errno(e);
  }
  r.set_ax(handle);
  return {};
}

DosError Dos::open(Registers& r) {
  std::string name;
  if (DosError refused = plain_name_at(r, name); refused.failed()) return refused;
  int flags = 0;
  // Bits of AL outside the mask are ignored.
  switch (r.al() & dos_access::kMask) {
    case dos_access::kRead:
      flags = O_RDONLY;
      break;
    case dos_access::kWrite:
      flags = O_WRONLY;
      break;
    case dos_access::kReadWrite:
      flags = O_RDWR;
      break;
    default:
      return failure(dos_error::kInvalidAccess, "invalid access mode");
  }
  if (!free_handle()) return failure(dos_error::kTooManyOpenFiles, std::strerror(EMFILE));
  const int fd = openat(directory_, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return dos_failure_of_errno(errno);
  std::uint16_t handle = 0;
  // O_RDONLY is 0 on Linux and cannot be tested as a bit, so the rights are found by comparing:
  // reading unless write-only, writing unless read-only.
  if (DosError refused = adopt(fd, flags != O_WRONLY, flags != O_RDONLY, handle);
      refused.failed()) {
    return refused;
  }
  r.set_ax(handle);
  return {};
}

DosError Dos::close(Registers& r) {
  if (r.bx() < kFirstFileHandle) return {};  // a standard device: stays open
  OpenFile* f = file(r.bx());
  if (!f) return dos_failure_of_errno(EBADF);
  const int result = ::close(f->fd);
  const int e = errno;
  *f = OpenFile{};
  // The slot is emptied whatever close returned. On Linux the descriptor is released even when the
  // call is interrupted, so EINTR is no failure.
  if (result != 0 && e != EINTR) return dos_failure_of_errno(e);
  return {};
}

DosError Dos::read(Registers& r) {
  OpenFile* f = file(r.bx());
  if (!f) return dos_failure_of_errno(EBADF);
  if (!f->readable) return failure(dos_error::kAccessDenied, "not open for reading");
  // The file is read straight into guest memory. CX is at most 65535, so the total fits AX.
  const std::span<std::uint8_t> buffer = memory_->bytes(real_mode_linear(r.ds, r.dx()), r.cx());
  std::size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t n = ::read(f->fd, buffer.data() + total, buffer.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (total == 0) return dos_failure_of_errno(errno);
      break;  // the bytes got so far count; the next read meets the error again
    }
    // End of file is no error: AX is then smaller than CX, and 0 when nothing was left.
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  r.set_ax(static_cast<std::uint16_t>(total));
  return {};
}

DosError Dos::write(Registers& r) {
  const std::span<const std::uint8_t> bytes =
      std::as_const(*memory_).bytes(real_mode_linear(r.ds, r.dx()), r.cx());
  // Standard output reports all of CX as written, whatever write_standard_output managed to pass
  // on.
  if (r.bx() == kStandardOutput) {
    write_standard_output(bytes);
    r.set_ax(r.cx());
    return {};
  }
  OpenFile* f = file(r.bx());
  if (!f) return dos_failure_of_errno(EBADF);
  if (!f->writable) return failure(dos_error::kAccessDenied, "not open for writing");
  if (bytes.empty()) {
    // As in DOS, a write of no bytes sets the file's length to the current position.
    const off_t here = lseek(f->fd, 0, SEEK_CUR);
    if (here < 0 || ftruncate(f->fd, here) != 0) return dos_failure_of_errno(errno);
    r.set_ax(0);
    return {};
  }
  std::size_t total = 0;
  DosError end;
  while (total < bytes.size()) {
    const ssize_t n = ::write(f->fd, bytes.data() + total, bytes.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk is no error in DOS: the write reports the bytes that fit, maybe none.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        end.cause = std::strerror(errno);
        break;
      }
      // An error on the first try fails the call; after some bytes have gone out, the call
      // succeeds with the shorter count.
      if (total == 0) {
        const int e = errno;
        return failure(e == EIO ? dos_error::kWriteFault : dos_code_of_errno(e), std::strerror(e));
      }
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  r.set_ax(static_cast<std::uint16_t>(total));
  return end;
}

void Dos::write_standard_output(std::span<const std::uint8_t> bytes) {
  // A callback, when set, takes the bytes in place of the process's own standard output.
  if (standard_output_) {
    standard_output_(bytes);
    return;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed standard output takes nothing, as the NUL device would
    done += static_cast<std::size_t>(n);
  }
}

DosError Dos::remove(Registers& r) {
  std::string name;
  if (DosError refused = plain_name_at(r, name); refused.failed()) return refused;
  if (unlinkat(directory_, name.c_str(), 0) != 0) return dos_failure_of_errno(errno);
  return {};
}

DosError Dos::seek(Registers& r) {
  OpenFile* f = file(r.bx());
  if (!f) return dos_failure_of_errno(EBADF);
  // CX is the high half: CX = 1 and DX = 2 give 65538.
  const std::uint32_t offset = std::uint32_t{r.cx()} << 16 | r.dx();
  off_t target = 0;
  int whence = SEEK_SET;
  switch (r.al()) {
    case dos_seek::kFromStart:
      target = offset;
      break;
    case dos_seek::kFromHere:
      // From here and from the end the offset is signed, so FFFF:FFF6 moves back by 10; from the
      // start it is unsigned.
      target = static_cast<std::int32_t>(offset);
      whence = SEEK_CUR;
      break;
    case dos_seek::kFromEnd:
      target = static_cast<std::int32_t>(offset);
      whence = SEEK_END;
      break;
    default:
      return failure(dos_error::kInvalidFunction, "invalid seek mode");
  }
  // Remembered so that a seek beyond what DX:AX can return is undone and the program's position
  // stays as it was.
  const off_t before = lseek(f->fd, 0, SEEK_CUR);
  const off_t now = lseek(f->fd, target, whence);
  if (now < 0) return dos_failure_of_errno(errno);
  if (now > off_t{std::numeric_limits<std::uint32_t>::max()}) {
    lseek(f->fd, before, SEEK_SET);
    return dos_failure_of_errno(EFBIG);
  }
  r.set_ax(static_cast<std::uint16_t>(now));
  r.set_dx(static_cast<std::uint16_t>(now >> 16));
  return {};
}

DosError Dos::find_first(Registers& r) {
  std::string pattern;
  const DosError refused = plain_name_at(r, pattern, true);
  // Cleared even when the pattern is refused, so that a later find_next cannot go on with the
  // previous search.
  found_.clear();
  if (refused.failed()) return refused;
  // A fresh descriptor has its own reading position and may be given away to fdopendir; directory_
  // must stay open, and may be only the AT_FDCWD marker.
  const int fd = openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dos_failure_of_errno(errno);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    // fdopendir takes the descriptor over only when it succeeds, so here it is still ours to
    // close.
    const int e = errno;
    ::close(fd);
    return dos_failure_of_errno(e);
  }
  const FcbName wanted = fcb_form(pattern, true);
  // Regular files are listed in any case, directories only when CX asks for them.
  const bool directories = (r.cx() & dos_attribute::kDirectory) != 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!is_short_name(name) || !fcb_match(wanted, fcb_form(name, false))) continue;
    struct stat st {};
    // Symbolic links are followed, so a link is listed by what it points to; an entry that cannot
    // be examined is passed over.
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) continue;
    FoundEntry found;
    if (S_ISREG(st.st_mode)) {
      found.attribute = dos_attribute::kArchive;
      if ((st.st_mode & 0222) == 0) found.attribute |= dos_attribute::kReadOnly;
      // The size field has 32 bits, so larger files show 4294967295.
      found.size = static_cast<std::uint32_t>(
          std::min<off_t>(st.st_size, std::numeric_limits<std::uint32_t>::max()));
    } else if (S_ISDIR(st.st_mode) && directories) {
      found.attribute = dos_attribute::kDirectory;
    } else {
      continue;
    }
    found.name = name;
    std::tie(found.time, found.date) = dos_time_and_date(st.st_mtime);
    found_.push_back(std::move(found));
  }
  closedir(dir);
  // Handed out from the back: sort descending so that names come in ascending order.
  std::sort(found_.begin(), found_.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.name > b.name; });
  // The first match goes out through find_next, which also gives the failure when nothing matched.
  return find_next(r);
}

DosError Dos::find_next(Registers&) {
  if (found_.empty()) return failure(dos_error::kNoMoreFiles, "no more files");
  const FoundEntry entry = std::move(found_.back());
  found_.pop_back();
  // The address is read on each call, so a program may move its transfer area between two finds.
  const LinearAddress area = disk_transfer_area_;
  memory_->write8(area + dta::kAttribute, entry.attribute);
  memory_->write16(area + dta::kTime, entry.time);
  memory_->write16(area + dta::kDate, entry.date);
  memory_->write32(area + dta::kSize, entry.size);
  const auto name = memory_->bytes(area + dta::kName, dta::kNameSize);
  // Zeroed first, so that a short name leaves no tail of the longer one before it.
  std::fill(name.begin(), name.end(), 0);
  std::copy(entry.name.begin(), entry.name.end(), name.begin());
  return {};
}

}  // namespace ruo::platform
