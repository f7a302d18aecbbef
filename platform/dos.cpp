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
#include "platform/machine.hpp"

namespace ruo::platform {

namespace {

namespace function = dos_function;

// Open's access code in the low three bits of AL; the sharing and inheritance bits above them
// mean nothing to a single program and are ignored.
constexpr std::uint8_t kAccessMask = 0x07;
constexpr std::uint8_t kReadAccess = 0;
constexpr std::uint8_t kWriteAccess = 1;
constexpr std::uint8_t kReadWriteAccess = 2;

constexpr const char* kNotAPlainName = "not a plain file name";
constexpr const char* kNotARegularFile = "not a regular file";
constexpr const char* kSymbolicLink = "a symbolic link, not followed";

std::uint16_t dos_code_of(int error) {
  switch (error) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case EROFS:
    case ETXTBSY:
    case EEXIST:
    case ENXIO:
      return dos_error::kAccessDenied;
    case EBADF:
      return dos_error::kInvalidHandle;
    case EINVAL:
    case EOVERFLOW:
    case EFBIG:
      return dos_error::kSeekError;
    case EIO:
      return dos_error::kReadFault;
    default:
      return dos_error::kGeneralFailure;
  }
}

// A byte that may stand in a name: no control byte, no path separator or drive, no wildcard.
bool plain_name_byte(std::uint8_t c) {
  return c >= 0x20 && c != 0x7F && c != '/' && c != '\\' && c != ':' && c != '*' && c != '?';
}

// A name DOS can show: 1 to 8 bytes, then optionally a dot and 1 to 3 bytes, of the bytes DOS
// allows in a file name.
bool is_short_name(std::string_view name) {
  constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|. ";
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  const auto allowed = [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && kForbidden.find(c) == std::string_view::npos;
  };
  return std::all_of(base.begin(), base.end(), allowed) &&
         std::all_of(ext.begin(), ext.end(), allowed);
}

// The 11-byte form in which DOS compares names: the base padded to 8 bytes, the extension to 3,
// upper case. In a pattern, '*' stands for '?' up to the end of its field.
using FcbName = std::array<char, 11>;

FcbName fcb_form(std::string_view name, bool pattern) {
  FcbName out;
  out.fill(' ');
  const auto fill = [&](std::string_view part, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      if (pattern && part[i] == '*') {
        std::fill(out.begin() + at + i, out.begin() + at + width, '?');
        return;
      }
      out[at + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[i])));
    }
  };
  const auto dot = name.find('.');
  fill(name.substr(0, dot), 0, 8);
  if (dot != std::string_view::npos) fill(name.substr(dot + 1), 8, 3);
  return out;
}

bool fcb_match(const FcbName& pattern, const FcbName& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

std::pair<std::uint16_t, std::uint16_t> dos_time_and_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};  // before 1980: 1 January 1980
  const int year = std::min(tm.tm_year - 80, 127);
  const auto time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  const auto date = static_cast<std::uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return {time, date};
}

}  // namespace

Dos::Dos() : directory_(AT_FDCWD), files_(kHandleLimit) {}

Dos::~Dos() {
  for (const OpenFile& f : files_) {
    if (f.fd >= 0) ::close(f.fd);
  }
  if (directory_ != AT_FDCWD) ::close(directory_);
}

void Dos::install(Machine& machine) {
  memory_ = &machine.memory();
  machine.install_interrupt(kDosVector, kFirmwareSegment, kDosHandlerOffset, "DOS: INT 21h",
                            [this](Registers& r) { call(r); });
}

void Dos::call(Registers& r) {
  Outcome outcome;
  switch (r.ah()) {
    case function::kSetDiskTransferArea:
      disk_transfer_area_ = real_mode_linear(r.ds, r.dx());
      break;
    case function::kCreate:
      outcome = create(r);
      break;
    case function::kOpen:
      outcome = open(r);
      break;
    case function::kClose:
      outcome = close(r);
      break;
    case function::kRead:
      outcome = read(r);
      break;
    case function::kWrite:
      outcome = write(r);
      break;
    case function::kDelete:
      outcome = remove(r);
      break;
    case function::kSeek:
      outcome = seek(r);
      break;
    case function::kFindFirst:
      outcome = find_first(r);
      break;
    case function::kFindNext:
      outcome = find_next(r);
      break;
    default:
      outcome = fail(dos_error::kInvalidFunction, ENOSYS, std::strerror(ENOSYS));
      break;
  }
  r.set_carry(outcome.has_value());
  if (outcome) r.set_ax(*outcome);
}

bool Dos::change_directory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fail_errno(errno);
    return false;
  }
  if (directory_ != AT_FDCWD) ::close(directory_);
  directory_ = fd;
  return true;
}

std::optional<std::uint16_t> Dos::open_host_path(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fail_errno(errno);
    return std::nullopt;
  }
  std::uint16_t handle = 0;
  if (adopt(fd, true, false, handle)) return std::nullopt;
  return handle;
}

std::uint16_t Dos::fail_errno(int error) {
  return fail(dos_code_of(error), error, std::strerror(error));
}

std::uint16_t Dos::fail(std::uint16_t code, int error, std::string text) {
  last_errno_ = error;
  last_error_text_ = std::move(text);
  return code;
}

std::optional<std::string> Dos::name_at(const Registers& r, std::uint16_t& error) {
  std::string name;
  for (std::uint32_t i = 0; i < kNameLimit; ++i) {
    const std::uint8_t c = memory_->read8(real_mode_linear(r.ds, r.dx()) + i);
    if (c == 0) {
      if (name.empty()) {
        error = fail_errno(ENOENT);
        return std::nullopt;
      }
      return name;
    }
    name.push_back(static_cast<char>(c));
  }
  error = fail_errno(ENAMETOOLONG);
  return std::nullopt;
}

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

Dos::Outcome Dos::adopt(int fd, bool readable, bool writable, std::uint16_t& handle) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail_errno(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
    return fail(dos_error::kAccessDenied, EACCES, kNotARegularFile);
  }
  const auto free = free_handle();
  if (!free) {
    ::close(fd);
    return fail(dos_error::kTooManyOpenFiles, EMFILE, std::strerror(EMFILE));
  }
  // Opened without waiting so that a pipe could not hold the open; a regular file reads normally.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  files_[*free] = OpenFile{fd, readable, writable};
  handle = *free;
  return std::nullopt;
}

Dos::Outcome Dos::create(Registers& r) {
  std::uint16_t error = 0;
  const auto name = name_at(r, error);
  if (!name) return error;
  if (!std::all_of(name->begin(), name->end(),
                   [](char c) { return plain_name_byte(static_cast<std::uint8_t>(c)); })) {
    return fail(dos_error::kPathNotFound, ENOENT, kNotAPlainName);
  }
  if (!free_handle()) return fail(dos_error::kTooManyOpenFiles, EMFILE, std::strerror(EMFILE));
  const mode_t mode = (r.cx() & dos_attribute::kReadOnly) ? 0444 : 0666;
  // Truncated only once it is known to be a regular file: a pipe or device keeps its state.
  const int fd = openat(directory_, name->c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ELOOP) return fail(dos_error::kAccessDenied, ELOOP, kSymbolicLink);
    return fail_errno(errno);
  }
  std::uint16_t handle = 0;
  if (auto refused = adopt(fd, true, true, handle)) return refused;
  if (ftruncate(files_[handle].fd, 0) != 0) {
    const int e = errno;
    ::close(files_[handle].fd);
    files_[handle] = OpenFile{};
    return fail_errno(e);
  }
  r.set_ax(handle);
  return std::nullopt;
}

Dos::Outcome Dos::open(Registers& r) {
  std::uint16_t error = 0;
  const auto name = name_at(r, error);
  if (!name) return error;
  if (!std::all_of(name->begin(), name->end(),
                   [](char c) { return plain_name_byte(static_cast<std::uint8_t>(c)); })) {
    return fail(dos_error::kPathNotFound, ENOENT, kNotAPlainName);
  }
  int flags = 0;
  switch (r.al() & kAccessMask) {
    case kReadAccess:
      flags = O_RDONLY;
      break;
    case kWriteAccess:
      flags = O_WRONLY;
      break;
    case kReadWriteAccess:
      flags = O_RDWR;
      break;
    default:
      return fail(dos_error::kInvalidAccess, EINVAL, "invalid access mode");
  }
  if (!free_handle()) return fail(dos_error::kTooManyOpenFiles, EMFILE, std::strerror(EMFILE));
  const int fd = openat(directory_, name->c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  std::uint16_t handle = 0;
  if (auto refused = adopt(fd, flags != O_WRONLY, flags != O_RDONLY, handle)) return refused;
  r.set_ax(handle);
  return std::nullopt;
}

Dos::Outcome Dos::close(Registers& r) {
  if (r.bx() < kFirstFileHandle) return std::nullopt;  // a standard device: stays open
  OpenFile* f = file(r.bx());
  if (!f) return fail_errno(EBADF);
  const int result = ::close(f->fd);
  const int e = errno;
  *f = OpenFile{};
  if (result != 0 && e != EINTR) return fail_errno(e);
  return std::nullopt;
}

Dos::Outcome Dos::read(Registers& r) {
  OpenFile* f = file(r.bx());
  if (!f) return fail_errno(EBADF);
  if (!f->readable) return fail(dos_error::kAccessDenied, EBADF, "not open for reading");
  const std::span<std::uint8_t> buffer = memory_->bytes(real_mode_linear(r.ds, r.dx()), r.cx());
  std::size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t n = ::read(f->fd, buffer.data() + total, buffer.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (total == 0) return fail_errno(errno);
      break;  // the bytes got so far count; the next read meets the error again
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  r.set_ax(static_cast<std::uint16_t>(total));
  return std::nullopt;
}

Dos::Outcome Dos::write(Registers& r) {
  const std::span<const std::uint8_t> bytes =
      std::as_const(*memory_).bytes(real_mode_linear(r.ds, r.dx()), r.cx());
  if (r.bx() == kStandardOutput) {
    write_standard_output(bytes);
    r.set_ax(r.cx());
    return std::nullopt;
  }
  OpenFile* f = file(r.bx());
  if (!f) return fail_errno(EBADF);
  if (!f->writable) return fail(dos_error::kAccessDenied, EBADF, "not open for writing");
  if (bytes.empty()) {
    // As in DOS, a write of no bytes sets the file's length to the current position.
    const off_t here = lseek(f->fd, 0, SEEK_CUR);
    if (here < 0 || ftruncate(f->fd, here) != 0) return fail_errno(errno);
    r.set_ax(0);
    return std::nullopt;
  }
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t n = ::write(f->fd, bytes.data() + total, bytes.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk is no error in DOS: the write reports the bytes that fit, maybe none.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        fail_errno(errno);
        break;
      }
      if (total == 0) {
        const int e = errno;
        fail_errno(e);
        return e == EIO ? dos_error::kWriteFault : dos_code_of(e);
      }
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  r.set_ax(static_cast<std::uint16_t>(total));
  return std::nullopt;
}

void Dos::write_standard_output(std::span<const std::uint8_t> bytes) {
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

Dos::Outcome Dos::remove(Registers& r) {
  std::uint16_t error = 0;
  const auto name = name_at(r, error);
  if (!name) return error;
  if (!std::all_of(name->begin(), name->end(),
                   [](char c) { return plain_name_byte(static_cast<std::uint8_t>(c)); })) {
    return fail(dos_error::kPathNotFound, ENOENT, kNotAPlainName);
  }
  if (unlinkat(directory_, name->c_str(), 0) != 0) return fail_errno(errno);
  return std::nullopt;
}

Dos::Outcome Dos::seek(Registers& r) {
  OpenFile* f = file(r.bx());
  if (!f) return fail_errno(EBADF);
  const std::uint32_t offset = std::uint32_t{r.cx()} << 16 | r.dx();
  off_t target = 0;
  int whence = SEEK_SET;
  switch (r.al()) {
    case 0:
      target = offset;
      break;
    case 1:
      target = static_cast<std::int32_t>(offset);
      whence = SEEK_CUR;
      break;
    case 2:
      target = static_cast<std::int32_t>(offset);
      whence = SEEK_END;
      break;
    default:
      return fail(dos_error::kInvalidFunction, EINVAL, "invalid seek mode");
  }
  const off_t before = lseek(f->fd, 0, SEEK_CUR);
  const off_t now = lseek(f->fd, target, whence);
  if (now < 0) return fail_errno(errno);
  if (now > off_t{std::numeric_limits<std::uint32_t>::max()}) {
    lseek(f->fd, before, SEEK_SET);
    return fail_errno(EFBIG);
  }
  r.set_ax(static_cast<std::uint16_t>(now));
  r.set_dx(static_cast<std::uint16_t>(now >> 16));
  return std::nullopt;
}

Dos::Outcome Dos::find_first(Registers& r) {
  std::uint16_t error = 0;
  const auto pattern = name_at(r, error);
  found_.clear();
  if (!pattern) return error;
  const auto pattern_byte = [](char c) {
    return c == '*' || c == '?' || plain_name_byte(static_cast<std::uint8_t>(c));
  };
  if (!std::all_of(pattern->begin(), pattern->end(), pattern_byte)) {
    return fail(dos_error::kPathNotFound, ENOENT, kNotAPlainName);
  }
  const int fd = openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int e = errno;
    ::close(fd);
    return fail_errno(e);
  }
  const FcbName wanted = fcb_form(*pattern, true);
  const bool directories = (r.cx() & dos_attribute::kDirectory) != 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!is_short_name(name) || !fcb_match(wanted, fcb_form(name, false))) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) continue;
    FoundEntry found;
    if (S_ISREG(st.st_mode)) {
      found.attribute = dos_attribute::kArchive;
      if ((st.st_mode & 0222) == 0) found.attribute |= dos_attribute::kReadOnly;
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
  return find_next(r);
}

Dos::Outcome Dos::find_next(Registers&) {
  if (found_.empty()) return fail(dos_error::kNoMoreFiles, ENOENT, "no more files");
  const FoundEntry entry = std::move(found_.back());
  found_.pop_back();
  const LinearAddress area = disk_transfer_area_;
  memory_->write8(area + dta::kAttribute, entry.attribute);
  memory_->write16(area + dta::kTime, entry.time);
  memory_->write16(area + dta::kDate, entry.date);
  memory_->write32(area + dta::kSize, entry.size);
  const auto name = memory_->bytes(area + dta::kName, dta::kNameSize);
  std::fill(name.begin(), name.end(), 0);
  std::copy(entry.name.begin(), entry.name.end(), name.begin());
  return std::nullopt;
}

}  // namespace ruo::platform
