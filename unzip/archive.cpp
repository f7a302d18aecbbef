#include "unzip/archive.hpp"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "unpacker/crc32.hpp"
#include "unpacker/zip_format.hpp"

namespace ruo::app {

namespace {

// A copy from the mapping that meets pages the file no longer has raises SIGBUS; the handler
// jumps back to the copy, which then reads the file instead.
// Volatile: the stores around the copy must stay where they are, though the copy never reads it.
thread_local sigjmp_buf* volatile copy_guard = nullptr;

void on_bus_error(int signal_number) {
  if (copy_guard != nullptr) siglongjmp(*copy_guard, 1);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_bus_error_handler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    action.sa_flags = SA_NODEFER;  // the jump out leaves the signal unblocked
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  (void)installed;
}

bool copy_guarded(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) {
    copy_guard = nullptr;
    return false;
  }
  copy_guard = &guard;
  std::memcpy(to, from, count);
  copy_guard = nullptr;
  return true;
}

std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes; i-- > 0;)
    v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

bool has_signature(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t signature) {
  return at + 4 <= b.size() && le(b, at, 4) == signature;
}

constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::size_t kZip64LocatorLength = 20;
constexpr std::size_t kZip64EndLength = 56;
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
  for (std::size_t k = tail.size() - unpacker::zip::kEndRecordLength + 1; k-- > 0;) {
    if (!has_signature(tail, k, kEndSignature)) continue;
    if (!last) last = tail_start + k;
    if (k + unpacker::zip::kEndRecordLength + le(tail, k + unpacker::zip::kEndCommentLength, 2) ==
        tail.size()) {
      return tail_start + k;
    }
  }
  return last;
}

void read_extra(ZipEntry& e, std::span<const std::uint8_t> extra, bool need_size, bool need_csize,
                bool need_offset) {
  bool zip64_seen = false;
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto id = static_cast<std::uint16_t>(le(extra, at, 2));
    const std::size_t length = le(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) break;
    const auto data = extra.subspan(at + 4, length);
    if (id == kZip64Extra) {
      zip64_seen = true;
      std::size_t k = 0;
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
      e.unix_mtime = static_cast<std::int32_t>(le(data, 1, 4));
    } else if (id == kUnicodePathExtra && length >= 5 && data[0] == 1) {
      const std::uint32_t crc = ~unpacker::Crc32::update(
          0xFFFFFFFFu,
          std::span(reinterpret_cast<const std::uint8_t*>(e.raw_name.data()), e.raw_name.size()));
      if (crc == le(data, 1, 4)) e.name.assign(data.begin() + 5, data.end());
    }
    at += 4 + length;
  }
  if ((need_size || need_csize || need_offset) && !zip64_seen) e.zip64_incomplete = true;
}

}  // namespace

ArchiveFile::ArchiveFile(int fd, std::uint64_t size, const std::uint8_t* map)
    : fd_(fd), size_(size), map_(map), map_length_(map ? size : 0) {}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), map_(other.map_), map_length_(other.map_length_) {
  other.fd_ = -1;
  other.map_ = nullptr;
  other.map_length_ = 0;
}

ArchiveFile::~ArchiveFile() {
  if (map_length_ != 0) munmap(const_cast<std::uint8_t*>(map_), map_length_);
  if (fd_ >= 0) close(fd_);
}

Result<ArchiveFile> ArchiveFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_failure(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int cause = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return system_failure(cause);
  }
  std::uint64_t size = 0;
  const std::uint8_t* map = nullptr;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<std::uint64_t>(st.st_size);
    if (size != 0) {
      void* m = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      if (m != MAP_FAILED) {
        map = static_cast<const std::uint8_t*>(m);
        madvise(m, size, MADV_SEQUENTIAL);
        install_bus_error_handler();
      }
    }
  } else {
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
      const int cause = errno;
      ::close(fd);
      return system_failure(cause);
    }
    size = static_cast<std::uint64_t>(end);
  }
  return ArchiveFile(fd, size, map);
}

std::size_t ArchiveFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset >= size_ || out.empty()) return 0;
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  if (map_ != nullptr) {
    if (copy_guarded(out.data(), map_ + offset, count)) return count;
    map_ = nullptr;  // the file shrank: read it from now on (the mapping is unmapped at the end)
  }
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got =
        pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::vector<std::uint8_t> ArchiveFile::bytes(std::uint64_t offset, std::size_t count) const {
  std::vector<std::uint8_t> out(count);
  out.resize(read(offset, out));
  return out;
}

std::optional<unsigned> ZipEntry::permissions() const {
  if (!from_unix() || (external >> 16) == 0) return std::nullopt;
  return (external >> 16) & 0777;
}

std::int64_t ZipEntry::modification_time() const {
  if (unix_mtime) return *unix_mtime;
  std::tm t{};
  t.tm_year = (dos_date >> 9) + 80;
  t.tm_mon = std::max(((dos_date >> 5) & 0x0F) - 1, 0);
  t.tm_mday = std::max(dos_date & 0x1F, 1);
  t.tm_hour = dos_time >> 11;
  t.tm_min = (dos_time >> 5) & 0x3F;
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
  std::tm t = fields;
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

Result<ZipDirectory> read_zip_directory(const ArchiveFile& archive) {
  using namespace unpacker::zip;
  const auto end_at = find_end_record(archive);
  if (!end_at) return failure("no ZIP end record found");
  const std::vector<std::uint8_t> end = archive.bytes(*end_at, kEndRecordLength);

  ZipDirectory d;
  d.recorded_entries = le(end, kEndEntryCount, 2);
  d.directory_size = le(end, kEndDirectorySize, 4);
  d.directory_offset = le(end, kEndDirectoryOffset, 4);
  // Where the directory really is: right before the end record (or the ZIP64 end record).
  std::uint64_t directory_end = *end_at;

  const bool wants_zip64 = d.recorded_entries == 0xFFFF || d.directory_size == 0xFFFFFFFF ||
                           d.directory_offset == 0xFFFFFFFF;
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
  if (real_directory != d.directory_offset && real_directory > d.directory_offset &&
      (d.directory_size == 0 || signature_at(real_directory))) {
    d.shift = real_directory - d.directory_offset;
  }

  const std::vector<std::uint8_t> directory =
      archive.bytes(d.directory_offset + d.shift, static_cast<std::size_t>(d.directory_size));
  std::size_t at = 0;
  while (at + kCentralEntryLength <= directory.size() &&
         has_signature(directory, at, kCentralSignature)) {
    const std::size_t name_length = le(directory, at + kEntryNameLength, 2);
    const std::size_t extra_length = le(directory, at + kEntryExtraLength, 2);
    const std::size_t length = kCentralEntryLength + name_length + extra_length +
                               le(directory, at + kEntryCommentLength, 2);
    if (at + length > directory.size()) break;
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
    e.raw_name.assign(name.begin(), name.end());
    e.name = e.raw_name;
    read_extra(
        e, std::span(directory).subspan(at + kCentralEntryLength + name_length, extra_length),
        e.uncompressed == 0xFFFFFFFF, e.compressed == 0xFFFFFFFF, e.local_header == 0xFFFFFFFF);
    d.entries.push_back(std::move(e));
    at += length;
  }
  return d;
}

}  // namespace ruo::app
