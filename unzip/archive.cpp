/*
 * Opens an archive, locates its central directory and turns it into a list of entries with their
 * names, sizes, times and attributes. read_zip_directory drives this: it finds the end record,
 * takes larger values from a ZIP64 record where there is one, corrects for bytes placed before the
 * archive, then walks the entries and refines each from its extra fields. File reads carry their
 * own offset, so they depend on no shared file position, and a short read shows up as a shorter
 * buffer that callers must check. Names are copied into a store that the entries point into, since
 * the directory buffer is temporary.
 */
#include "unzip/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "unpacker/crc32.hpp"
#include "unpacker/zip_format.hpp"
#include "unzip/names.hpp"

namespace ruo::app {

namespace {

// Builds the number from its highest byte down: 34h 12h gives 1234h. Nothing is checked here, so
// the caller must know that the bytes lie inside the span.
std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes; i-- > 0;)
    v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The size test makes this usable on the result of a short or failed read: fewer than four bytes
// simply do not match.
bool has_signature(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t signature) {
  return at + 4 <= b.size() && le(b, at, 4) == signature;
}

// Signatures are written as le() returns them: the file's bytes 50 4B 01 02 read as 02014B50h.
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::size_t kZip64LocatorLength = 20;
constexpr std::size_t kZip64EndLength = 56;
// The comment's length field has 16 bits, so the end record starts within the last 22 + 65,535 =
// 65,557 bytes of the file.
constexpr std::uint32_t kLongestComment = 0xFFFF;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kTimestampExtra = 0x5455;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;

// The end record: the last whose comment reaches the file's end, else the last found.
std::optional<std::uint64_t> find_end_record(const ArchiveFile& archive) {
  const std::uint64_t size = archive.size();
  if (size < unpacker::zip::kEndRecordLength) return std::nullopt;
  const std::uint64_t tail_length =
      std::min<std::uint64_t>(size, unpacker::zip::kEndRecordLength + kLongestComment);
  const std::uint64_t tail_start = size - tail_length;
  const std::vector<std::uint8_t> tail = archive.bytes(tail_start, tail_length);
  std::optional<std::uint64_t> last;
  // Starts at the last place where a whole record fits and goes backward; in a 100-byte tail k
  // runs from 78 down to 0.
  for (std::size_t k = tail.size() - unpacker::zip::kEndRecordLength + 1; k-- > 0;) {
    if (!has_signature(tail, k, kEndSignature)) continue;
    // Remembers the hit nearest the file's end, for archives with extra bytes after the comment.
    if (!last) last = tail_start + k;
    // Tells a real record from signature bytes that happen to stand in a comment. In a 100-byte
    // tail, a record at 68 with a 10-byte comment fits: 68 + 22 + 10 = 100.
    if (k + unpacker::zip::kEndRecordLength + le(tail, k + unpacker::zip::kEndCommentLength, 2) ==
        tail.size()) {
      return tail_start + k;
    }
  }
  return last;
}

constexpr std::uint16_t kNtfsExtra = 0x000A;
constexpr std::uint16_t kOldUnixExtra = 0x5855;
constexpr std::uint16_t kAesExtra = 0x9901;
// Seconds from 1601-01-01 (where Windows' FILETIME counts from, in 100 ns) to 1970-01-01.
constexpr std::int64_t kFiletimeTo1970 = 11'644'473'600;

// Reads the extra fields of `e`; the Unicode path field's name where its CRC matches.
std::optional<std::string> read_extra(ZipEntry& e, std::span<const std::uint8_t> extra,
                                      bool need_size, bool need_csize, bool need_offset) {
  std::optional<std::string> unicode;
  std::optional<std::int64_t> unix_mtime, ntfs_mtime, old_unix_mtime;
  // Each field is a 2-byte id, a 2-byte length and that many bytes of data.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto id = static_cast<std::uint16_t>(le(extra, at, 2));
    const std::size_t length = le(extra, at + 2, 2);
    // A field running past the end stops the scan; what earlier fields gave is kept.
    if (at + 4 + length > extra.size()) break;
    const auto data = extra.subspan(at + 4, length);
    if (id == kZip64Extra) {
      // Only the fields whose 32-bit values say "see ZIP64" are here, in this order. Where an
      // entry has no ZIP64 field, FFFFFFFFh is the value itself (a member of 4 GiB - 1).
      std::size_t k = 0;
      // Takes the next 8 bytes for one value. If only the compressed size and the offset are
      // needed, the first 8 bytes are the size and the next 8 the offset. When the data runs out,
      // the entry is marked and the field keeps its 32-bit value.
      const auto take = [&](std::uint64_t& field) {
        if (k + 8 > data.size()) {
          e.zip64_incomplete = true;
          return;
        }
        field = le(data, k, 8);
        k += 8;
      };
      if (need_size) take(e.uncompressed);
      if (need_csize) take(e.compressed);
      if (need_offset) take(e.local_header);
    } else if (id == kTimestampExtra && length >= 5 && (data[0] & 1) != 0) {
      // The 32 bits are signed, so a time before 1970 comes out negative.
      unix_mtime = static_cast<std::int32_t>(le(data, 1, 4));
    } else if (id == kNtfsExtra && length >= 4) {
      // Reserved 4 bytes, then tagged attributes; tag 1 holds the three times (mtime first).
      for (std::size_t k = 4; k + 4 <= data.size();) {
        const auto tag = le(data, k, 2);
        const std::size_t size = le(data, k + 2, 2);
        if (k + 4 + size > data.size()) break;
        if (tag == 1 && size >= 24) {
          const std::uint64_t filetime = le(data, k + 4, 8);
          // Dividing first brings the unsigned value well within the signed range. A FILETIME of
          // 116,444,736,000,000,000 becomes 11,644,473,600 seconds and so 0, the start of 1970.
          ntfs_mtime = static_cast<std::int64_t>(filetime / 10'000'000) - kFiletimeTo1970;
        }
        k += 4 + size;
      }
    } else if (id == kOldUnixExtra && length >= 8) {
      old_unix_mtime = static_cast<std::int32_t>(le(data, 4, 4));  // after the access time
    } else if (id == kAesExtra && length >= 7 && data[2] == 'A' && data[3] == 'E') {
      // The field holds a 2-byte version, the letters AE, a strength byte and the compression
      // method used beneath the encryption; the entry's own method field says 99 instead.
      e.aes = AesInfo{.version = static_cast<std::uint16_t>(le(data, 0, 2)),
                      .strength = data[4],
                      .method = static_cast<std::uint16_t>(le(data, 5, 2))};
    } else if (id == kUnicodePathExtra && length >= 5 && data[0] == 1) {
      // The field stores the CRC of the plain name it was made for. If the entry was renamed by a
      // tool that left the field alone, the CRCs differ and the outdated Unicode name is ignored.
      const std::uint32_t crc = ~unpacker::Crc32::update(
          0xFFFFFFFFu,
          std::span(reinterpret_cast<const std::uint8_t*>(e.raw_name.data()), e.raw_name.size()));
      if (crc == le(data, 1, 4)) unicode.emplace(data.begin() + 5, data.end());
    }
    at += 4 + length;
  }
  // The choice is made after the scan, so the order of the fields in the entry does not affect
  // which time wins.
  e.extra_mtime = unix_mtime ? unix_mtime : ntfs_mtime ? ntfs_mtime : old_unix_mtime;
  return unicode;
}

}  // namespace

// Copies a name behind the previous one and returns a view of the copy, without a terminating
// zero. Adding a piece moves only the pointers to the pieces, not their characters, so earlier
// views stay valid as long as the store keeps its pieces.
std::string_view NameStore::keep(std::string_view name) {
  if (name.empty()) return {};
  // A name is kept in one run of bytes; what is left of the current piece is given up when the
  // name does not fit.
  if (name.size() > left_) {
    // A name longer than a piece gets a piece of its own length.
    const std::size_t length = std::max(kPiece, name.size());
    pieces_.push_back(std::make_unique_for_overwrite<char[]>(length));
    next_ = pieces_.back().get();
    left_ = length;
  }
  char* const at = next_;
  std::memcpy(at, name.data(), name.size());
  next_ += name.size();
  left_ -= name.size();
  return {at, name.size()};
}

ArchiveFile::ArchiveFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

// The source gives up its descriptor, so that only one of the two objects closes it.
ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) close(fd_);
}

Result<ArchiveFile> ArchiveFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_failure(errno);
  struct stat st {};
  // Opening a directory for reading succeeds, so it has to be refused here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // A directory leaves no error in errno, hence the explicit code. When fstat failed, the zeroed
    // st does not look like a directory and errno is used; it is saved before close can change it.
    const int cause = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return system_failure(cause);
  }
  std::uint64_t size = 0;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<std::uint64_t>(st.st_size);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  } else {
    // For something other than a regular file, st_size need not give the length, so it is found by
    // seeking to the end. The position left there does no harm, because reads use pread.
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
      const int cause = errno;
      ::close(fd);
      // The directory is at the end: an archive is read from a file, not as it streams in.
      if (cause == ESPIPE) {
        return Failure{cause,
                       "a pipe: ruo-unzip reads an archive from a file (save it to one first)"};
      }
      return system_failure(cause);
    }
    size = static_cast<std::uint64_t>(end);
  }
  return ArchiveFile(fd, size);
}

// Returns the number of bytes obtained. A count below the requested one can mean the end of the
// file or a read error; the two are not told apart.
std::size_t ArchiveFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Also keeps the subtraction below from wrapping for an offset past the end.
  if (offset >= size_ || out.empty()) return 0;
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  std::size_t done = 0;
  // pread may deliver less than asked, so it is repeated from where it stopped until the count is
  // reached; an interrupted call is tried again.
  while (done < count) {
    const ssize_t got =
        pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t ArchiveWindow::read(std::uint64_t offset, std::span<std::uint8_t> out,
                                std::size_t reach) {
  if (out.empty()) return 0;
  // A read as large as the window goes straight to the file and leaves the window's contents as
  // they were.
  if (out.size() >= kLength) return file_.read(offset, out);
  if (offset < at_ || offset + out.size() > at_ + filled_) {
    // The window moves to the read (a read past the file's end gives what the file has).
    if (window_ == nullptr) window_ = std::make_unique_for_overwrite<std::uint8_t[]>(kLength);
    // The reach says how far beyond this read the caller expects to go. It is raised to at least
    // the read itself and cut to the window's length, so a reach of 0 for 30 bytes loads just
    // those 30.
    filled_ = file_.read(offset, std::span(window_.get(), std::clamp(reach, out.size(), kLength)));
    at_ = offset;
  }
  if (offset >= at_ + filled_) return 0;
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), at_ + filled_ - offset));
  std::memcpy(out.data(), window_.get() + (offset - at_), count);
  return count;
}

std::vector<std::uint8_t> ArchiveWindow::bytes(std::uint64_t offset, std::size_t count,
                                               std::size_t reach) {
  std::vector<std::uint8_t> out(count);
  // Cut to what was really read, so the vector's size tells the caller whether the bytes were
  // there.
  out.resize(read(offset, out, reach));
  return out;
}

std::vector<std::uint8_t> ArchiveFile::bytes(std::uint64_t offset, std::size_t count) const {
  std::vector<std::uint8_t> out(count);
  out.resize(read(offset, out));
  return out;
}

bool ZipEntry::from_dos_family() const {
  // The high byte names the system that made the entry, the low byte a version: 0B14h gives 11 and
  // belongs here, 0314h gives 3 and does not. The answer affects permissions, the name's character
  // set and its separators.
  switch (made_by >> 8) {
    case 0:
    case 6:
    case 10:
    case 11:
    case 14:
      return true;
    default:
      return false;
  }
}

std::optional<unsigned> ZipEntry::permissions() const {
  constexpr std::uint32_t kDosReadOnly = 0x01;
  // Directories are left out, because files could not be created in a directory without write
  // permission.
  if (from_dos_family() && (external & kDosReadOnly) != 0 && !is_directory()) return 0444;
  if (!from_unix() || (external >> 16) == 0) return std::nullopt;
  // The high 16 bits hold the Unix mode; the mask drops the file type and the set-id and sticky
  // bits. 81A40000h gives 81A4h, octal 100644, and so 0644.
  return (external >> 16) & 0777;
}

std::int64_t ZipEntry::modification_time() const {
  if (extra_mtime) return *extra_mtime;
  std::tm t{};
  // The DOS year counts from 1980 and tm_year from 1900. Date 5821h gives 44 + 80 = 124, which is
  // 2024, then month 1 and day 1.
  t.tm_year = (dos_date >> 9) + 80;
  // A month or day of 0, as in an entry without a date, becomes January or the 1st instead of
  // sliding into the period before.
  t.tm_mon = std::max(((dos_date >> 5) & 0x0F) - 1, 0);
  t.tm_mday = std::max(dos_date & 0x1F, 1);
  t.tm_hour = dos_time >> 11;
  t.tm_min = (dos_time >> 5) & 0x3F;
  // DOS time counts in steps of two seconds, so a stored 5 means 10.
  t.tm_sec = (dos_time & 0x1F) * 2;
  return local_time_to_seconds(t);
}

std::int64_t local_time_to_seconds(const std::tm& fields) {
  // With TZ unset, glibc's mktime looks at /etc/localtime again on every call (a system call a
  // member); naming that same zone in TZ, once, has it read the zone once, with the same answers.
  static const bool zone_named = [] {
    if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
    return true;
  }();
  (void)zone_named;
  // mktime normalizes the structure it is given, so it works on a copy.
  std::tm t = fields;
  // A negative value has mktime work out whether daylight saving time applied on that date, which
  // the DOS fields do not say.
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t));
}

std::string method_name(std::uint16_t method) {
  switch (method) {
    case 1:
      return "shrink";
    case 2:
    case 3:
    case 4:
    case 5:
      return "reduce";
    case 6:
      return "implode";
    case 9:
      return "deflate64";
    case 10:
      return "PKWARE implode";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 18:
      return "IBM TERSE";
    case 19:
      return "IBM LZ77";
    case 20:
    case 93:
      return "zstd";
    case 94:
      return "MP3";
    case 95:
      return "xz";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return "";
  }
}

std::string entry_name(const ZipEntry& e, const std::optional<std::string>& unicode,
                       NameReading reading) {
  constexpr std::uint16_t kUtf8Flag = 1 << 11;
  if (reading.raw) return std::string(e.raw_name);
  std::string name;
  // The flag declares the name UTF-8 and outranks the Unicode path field. Without either, a name
  // from the DOS family is read as code page 437, as is one that is not valid UTF-8; other names
  // are kept unchanged.
  if ((e.flags & kUtf8Flag) != 0) {
    name = e.raw_name;
  } else if (unicode) {
    name = *unicode;
  } else if (e.from_dos_family() || !valid_utf8(e.raw_name)) {
    name = cp437_to_utf8(e.raw_name);
  } else {
    name = e.raw_name;
  }
  // A DOS-family "dir\a.txt" becomes "dir/a.txt". A name from elsewhere that already has a slash,
  // such as "a/b\c", keeps its backslash as an ordinary character.
  if (e.from_dos_family() || name.find('/') == std::string::npos) {
    std::replace(name.begin(), name.end(), '\\', '/');
  }
  return name;
}

Result<ZipDirectory> read_zip_directory(const ArchiveFile& archive, NameReading names) {
  using namespace unpacker::zip;
  constexpr char kSplit[] = "a part of a split archive: join the parts with `zip -s 0` first";
  const auto end_at = find_end_record(archive);
  if (!end_at) {
    // The first part of a split archive starts with the spanning signature.
    const std::vector<std::uint8_t> start = archive.bytes(0, 4);
    if (has_signature(start, 0, 0x08074B50)) return failure(kSplit);
    return failure("no ZIP end record found");
  }
  const std::vector<std::uint8_t> end = archive.bytes(*end_at, kEndRecordLength);
  // The number of this part and of the part where the directory starts: 0 in a whole archive
  // (FFFFh where a ZIP64 record holds them).
  const auto this_disk = le(end, 4, 2), directory_disk = le(end, 6, 2);
  if ((this_disk != 0 && this_disk != 0xFFFF) ||
      (directory_disk != 0 && directory_disk != 0xFFFF)) {
    return failure(kSplit);
  }

  ZipDirectory d;
  d.recorded_entries = le(end, kEndEntryCount, 2);
  d.directory_size = le(end, kEndDirectorySize, 4);
  d.directory_offset = le(end, kEndDirectoryOffset, 4);
  // Where the directory really is: right before the end record (or the ZIP64 end record).
  std::uint64_t directory_end = *end_at;

  // All ones in a field normally mean that the value is in the ZIP64 record, but they can also be
  // the value itself.
  const bool wants_zip64 = d.recorded_entries == 0xFFFF || d.directory_size == 0xFFFFFFFF ||
                           d.directory_offset == 0xFFFFFFFF;
  // The locator, when present, stands directly before the end record. It is looked for even if no
  // field asks for ZIP64.
  if (*end_at >= kZip64LocatorLength) {
    const std::vector<std::uint8_t> locator =
        archive.bytes(*end_at - kZip64LocatorLength, kZip64LocatorLength);
    if (has_signature(locator, 0, kZip64LocatorSignature)) {
      const std::uint64_t recorded = le(locator, 8, 8);
      // The ZIP64 end record where the locator says, or (bytes before the archive) right
      // before the locator.
      std::uint64_t at = recorded;
      std::vector<std::uint8_t> record = archive.bytes(at, kZip64EndLength);
      const std::uint64_t before_locator = *end_at - kZip64LocatorLength;
      if (!has_signature(record, 0, kZip64EndSignature) && before_locator >= kZip64EndLength) {
        at = before_locator - kZip64EndLength;
        record = archive.bytes(at, kZip64EndLength);
      }
      if (has_signature(record, 0, kZip64EndSignature)) {
        d.recorded_entries = le(record, 32, 8);
        d.directory_size = le(record, 40, 8);
        d.directory_offset = le(record, 48, 8);
        // The directory now ends at the ZIP64 record, which lies between it and the ordinary end
        // record.
        directory_end = at;
      } else if (wants_zip64) {
        return failure("the ZIP64 end record is missing");
      }
    } else if (wants_zip64 && d.directory_offset == 0xFFFFFFFF) {
      return failure("the ZIP64 end record locator is missing");
    }
  }

  // Bytes before the archive (a self-extractor's stub) move everything by the same amount: the
  // directory ends where the end record starts.
  if (d.directory_size > directory_end) return failure("the central directory is truncated");
  const std::uint64_t real_directory = directory_end - d.directory_size;
  const auto signature_at = [&](std::uint64_t at) {
    const std::vector<std::uint8_t> b = archive.bytes(at, 4);
    return has_signature(b, 0, kCentralSignature);
  };
  // With 1,000 bytes in front, a recorded offset of 5,000, a size of 300 and the end record at
  // 6,300, the directory really starts at 6,000 and the shift is 1,000. The signature test keeps a
  // wrong recorded size from producing a false shift.
  if (real_directory != d.directory_offset && real_directory > d.directory_offset &&
      (d.directory_size == 0 || signature_at(real_directory))) {
    d.shift = real_directory - d.directory_offset;
  }

  // The entries are read from the recorded start up to the end record, whatever the recorded
  // size says: a size too small loses no entry.
  // It is read in a window that grows while entries go on past it.
  const std::uint64_t start = d.directory_offset + d.shift;
  const std::uint64_t available = directory_end > start ? directory_end - start : 0;
  // Starts with the recorded size but at least 64 KiB, limited to what lies before the end record.
  std::uint64_t window =
      std::min<std::uint64_t>(available, std::max<std::uint64_t>(d.directory_size, 1 << 16));
  std::vector<std::uint8_t> directory = archive.bytes(start, static_cast<std::size_t>(window));
  const auto widen = [&](std::size_t needed) {
    // Growing is pointless if the last read came up short or the window already covers everything;
    // the false result ends the walk.
    if (directory.size() < window || window >= available) return false;
    window = std::min<std::uint64_t>(available, std::max<std::uint64_t>(2 * window, needed));
    // This replaces the buffer, so no view into it may be kept across a call; the loop goes back
    // and reads the entry again at the same position.
    directory = archive.bytes(start, static_cast<std::size_t>(window));
    return true;
  };
  // As many entries as the end record says, where the bytes read can hold them.
  d.entries.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(d.recorded_entries, directory.size() / kCentralEntryLength)));
  std::size_t at = 0;
  for (;;) {
    if (at + kCentralEntryLength > directory.size()) {
      if (widen(at + kCentralEntryLength)) continue;
      break;
    }
    // Something other than an entry ends the walk; the checks after the loop decide whether that
    // was too early.
    if (!has_signature(directory, at, kCentralSignature)) break;
    const std::size_t name_length = le(directory, at + kEntryNameLength, 2);
    const std::size_t extra_length = le(directory, at + kEntryExtraLength, 2);
    const std::size_t length = kCentralEntryLength + name_length + extra_length +
                               le(directory, at + kEntryCommentLength, 2);
    if (at + length > directory.size()) {
      if (widen(at + length)) continue;
      break;
    }
    ZipEntry e;
    e.index = d.entries.size();
    e.made_by = static_cast<std::uint16_t>(le(directory, at + 4, 2));
    e.flags = static_cast<std::uint16_t>(le(directory, at + 8, 2));
    e.method = static_cast<std::uint16_t>(le(directory, at + kEntryMethod, 2));
    e.dos_time = static_cast<std::uint16_t>(le(directory, at + 12, 2));
    e.dos_date = static_cast<std::uint16_t>(le(directory, at + 14, 2));
    e.crc = static_cast<std::uint32_t>(le(directory, at + kEntryCrc, 4));
    e.compressed = le(directory, at + kEntryCompressedSize, 4);
    e.uncompressed = le(directory, at + 24, 4);
    e.external = static_cast<std::uint32_t>(le(directory, at + 38, 4));
    e.local_header = le(directory, at + kEntryLocalHeaderOffset, 4);
    const auto name = std::span(directory).subspan(at + kCentralEntryLength, name_length);
    // The name is kept before read_extra runs, which computes its CRC over raw_name.
    e.raw_name =
        d.names->keep(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
    const auto unicode = read_extra(
        e, std::span(directory).subspan(at + kCentralEntryLength + name_length, extra_length),
        e.uncompressed == 0xFFFFFFFF, e.compressed == 0xFFFFFFFF, e.local_header == 0xFFFFFFFF);
    const std::string meant = entry_name(e, unicode, names);
    // An unchanged name shares the bytes already stored, so only converted names take space twice.
    e.name = meant == e.raw_name ? e.raw_name : d.names->keep(meant);
    d.entries.push_back(e);
    at += length;
  }
  // Copies the list to a tighter block only when the spare room exceeds a sixteenth: 1,000 entries
  // in room for 1,100 qualify, since 100 is more than 62.
  if (d.entries.capacity() - d.entries.size() > d.entries.size() / 16) d.entries.shrink_to_fit();
  // A count of 65,535 or more without ZIP64 is kept modulo 65,536 by some archivers.
  const std::uint64_t read = d.entries.size();
  const bool count_short = d.recorded_entries > read &&
                           !(d.recorded_entries <= 0xFFFF && (read & 0xFFFF) == d.recorded_entries);
  // Damage is recorded, not returned as a failure, so the caller still gets the entries that were
  // read.
  if (count_short) {
    const std::uint64_t missing = d.recorded_entries - read;
    d.damage = "the central directory is damaged: " + std::to_string(missing) + " of its " +
               std::to_string(d.recorded_entries) + " entries could not be read";
  } else if (at < d.directory_size) {
    // The count raised no objection here, but the walk stopped before the recorded size was used
    // up.
    d.damage = "the central directory is damaged: the entries after the first " +
               std::to_string(read) + " could not be read (" +
               std::to_string(d.directory_size - at) + " bytes of it)";
  } else if (at > d.directory_size) {
    // Kept apart from damage: the walk went beyond the recorded size without falling short of the
    // recorded count.
    d.oversize = "the central directory holds " + std::to_string(at) +
                 " bytes, its end record says " + std::to_string(d.directory_size);
  }
  return d;
}

}  // namespace ruo::app
