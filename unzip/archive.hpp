// ruo-unzip's own reading of an archive's central directory: the whole of it, whatever its
// length, with what the unpacker module's walk does not look at (ZIP64 records, bytes before the
// archive, names in extra fields, times and modes). The host plans the extraction from it and
// presents the module the entries it is to extract.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ruo::app {

// The archive's bytes, read with pread: any number of threads may read at once, and what the
// process holds of the archive is what its readers copied, whatever its size. A file that shrinks
// while it is read gives fewer bytes.
class ArchiveFile {
 public:
  // Opens `path`; on failure the failed call's errno and strerror's text.
  static Result<ArchiveFile> open(const std::string& path);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ArchiveFile(const ArchiveFile&) = delete;
  ~ArchiveFile();

  std::uint64_t size() const { return size_; }
  // Copies the bytes at `offset` into `out`; the count copied (fewer at the end of the file).
  std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The bytes at [offset, offset + count), as far as the file has them.
  std::vector<std::uint8_t> bytes(std::uint64_t offset, std::size_t count) const;

 private:
  ArchiveFile(int fd, std::uint64_t size);
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// One thread's reader of an archive: small reads in order are copied from a window of the
// archive's bytes, read a window at a time; reads as long as the window go to the file.
class ArchiveWindow {
 public:
  static constexpr std::size_t kLength = 256 << 10;
  explicit ArchiveWindow(const ArchiveFile& file) : file_(file) {}
  const ArchiveFile& file() const { return file_; }
  // As ArchiveFile::read and ArchiveFile::bytes. Where the window moves, it takes `reach` bytes
  // from `offset` on (at most kLength, at least the read): what the reader will want next there.
  std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t reach = kLength);
  std::vector<std::uint8_t> bytes(std::uint64_t offset, std::size_t count,
                                  std::size_t reach = kLength);

 private:
  const ArchiveFile& file_;
  std::unique_ptr<std::uint8_t[]> window_;  // kLength bytes, the file's from at_ on
  std::size_t filled_ = 0;                  // of them, read
  std::uint64_t at_ = 0;
};

// WinZip's AES encryption of a member (method 99), from its extra field 9901h.
struct AesInfo {
  std::uint16_t version = 0;  // 1: AE-1 (the CRC kept), 2: AE-2 (CRC 0; the code alone checks)
  std::uint8_t strength = 0;  // 1, 2, 3: AES-128, -192, -256
  std::uint16_t method = 0;   // the member's real compression method
};

// The bytes of a directory's names, kept together in large pieces that never move: an entry's
// names are views of them, valid while the store lives.
class NameStore {
 public:
  // A view of a copy of `name` in the store.
  std::string_view keep(std::string_view name);

 private:
  static constexpr std::size_t kPiece = 64 << 10;
  std::vector<std::unique_ptr<char[]>> pieces_;
  char* next_ = nullptr;  // the first free byte of the last piece
  std::size_t left_ = 0;  // free bytes there
};

// One central entry, as far as the host needs it. Its names are views of its directory's
// NameStore (or of whatever else outlives the entry).
struct ZipEntry {
  std::size_t index = 0;      // in directory order, from 0
  std::string_view raw_name;  // the name's bytes as the entry holds them
  // The name as its maker meant it, in UTF-8 with '/' between its parts: the raw bytes when the
  // entry says they are UTF-8 (flag bit 11); else the Unicode path extra field's name where its
  // CRC matches; else, from a DOS, Windows or OS/2 archiver or where the bytes are not UTF-8,
  // the raw bytes read as code page 437; else the raw bytes. Backslashes are separators in a
  // name from a DOS, Windows or OS/2 archiver and in a name without '/'. The same bytes as
  // raw_name where it is the same name.
  std::string_view name;
  std::uint16_t made_by = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  std::uint32_t crc = 0, external = 0;
  std::optional<AesInfo> aes;
  bool zip64_incomplete = false;  // a ZIP64 extra field lacks a value a 32-bit field sends it to
  std::uint64_t compressed = 0, uncompressed = 0;
  std::uint64_t local_header = 0;  // as recorded (the module's offsets)
  // The time of the extra fields, the first there of: the extended timestamp (5455h), the NTFS
  // time (000Ah, whole seconds), the old Info-ZIP Unix time (5855h).
  std::optional<std::int64_t> extra_mtime;

  bool encrypted() const { return (flags & 1) != 0; }
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
  bool from_unix() const { return made_by >> 8 == 3; }
  // Made by an archiver on DOS (0), OS/2 (6), Windows NT (10, 11: some Windows archivers write
  // it) or Windows' VFAT (14): DOS attributes, code page 437 names, '\' between names' parts.
  bool from_dos_family() const;
  bool is_symlink() const { return from_unix() && (external >> 16 & 0170000) == 0120000; }
  // The method that made the data: the AES extra field's for method 99.
  std::uint16_t data_method() const { return aes ? aes->method : method; }
  // The permission bits to give the file (setuid, setgid and sticky never), or nothing when the
  // archive keeps none: a Unix archiver's mode; 0444 for a file with DOS's read-only attribute.
  std::optional<unsigned> permissions() const;
  // The modification time, seconds since 1970: the extra fields' time, else the DOS date and
  // time read as local time.
  std::int64_t modification_time() const;
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;  // as many as there are, with no room to spare
  // Where the entries' names lie (shared by the directory's copies).
  std::shared_ptr<NameStore> names = std::make_shared<NameStore>();
  std::uint64_t shift = 0;             // bytes before the archive: real offset = recorded + shift
  std::uint64_t directory_offset = 0;  // recorded
  std::uint64_t directory_size = 0;
  std::uint64_t recorded_entries = 0;  // what the end record (or the ZIP64 one) says
  // Set when the directory's recorded size or count holds more than the entries read: one
  // phrase saying how many could not be read.
  std::optional<std::string> damage;
  // Set when entries lie past the directory's recorded size (they are read all the same).
  std::optional<std::string> oversize;
};

// How names are read: as their makers meant them, or the bytes as they stand (`raw`).
struct NameReading {
  bool raw = false;
};

// Reads the end record (and the ZIP64 end record and locator where the classic record points
// to them), finds a shift as bytes before the archive cause it, and reads every central entry
// there is before the end record, whatever the recorded size says. On failure one phrase saying
// why ("no ZIP end record found"), with errno 0.
Result<ZipDirectory> read_zip_directory(const ArchiveFile& archive, NameReading names = {});

// The name of an entry as ZipEntry::name says, from its raw bytes and the Unicode path extra
// field's name (`unicode`, where its CRC matched).
std::string entry_name(const ZipEntry& e, const std::optional<std::string>& unicode,
                       NameReading reading);

// The seconds since 1970 of the local time `fields` (their tm_isdst unused, other fields carried
// over as mktime carries them): mktime's answer, without its re-reading of the time zone at
// every call when TZ is unset.
std::int64_t local_time_to_seconds(const std::tm& fields);

// A method's name for a message: "bzip2" for 12; "" when it has none we know.
std::string method_name(std::uint16_t method);

}  // namespace ruo::app
