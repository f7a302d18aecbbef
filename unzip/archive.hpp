// ruo-unzip's own reading of an archive's central directory: the whole of it, whatever its
// length, with what the unpacker module's walk does not look at (ZIP64 records, bytes before the
// archive, names in extra fields, times and modes). The host plans the extraction from it and
// presents the module the entries it is to extract.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ruo::app {

// The archive's bytes: mapped read-only when it is a regular file that can be mapped, read with
// pread otherwise. A file that shrinks while it is mapped never crashes a copy: the copy that
// meets the missing pages gives fewer bytes, and the file is read from then on.
class ArchiveFile {
 public:
  // Opens `path`; on failure the failed call's errno and strerror's text.
  static Result<ArchiveFile> open(const std::string& path);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ArchiveFile(const ArchiveFile&) = delete;
  ~ArchiveFile();

  std::uint64_t size() const { return size_; }
  bool mapped() const { return map_ != nullptr; }
  // Copies the bytes at `offset` into `out`; the count copied (fewer at the end of the file).
  std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The bytes at [offset, offset + count), as far as the file has them.
  std::vector<std::uint8_t> bytes(std::uint64_t offset, std::size_t count) const;

 private:
  ArchiveFile(int fd, std::uint64_t size, const std::uint8_t* map);
  int fd_ = -1;
  std::uint64_t size_ = 0;
  mutable const std::uint8_t* map_ = nullptr;  // dropped when a copy from it faults
  std::uint64_t map_length_ = 0;
};

// One central entry, as far as the host needs it.
struct ZipEntry {
  std::size_t index = 0;  // in directory order, from 0
  std::string raw_name;   // the name's bytes as the entry holds them
  std::string name;       // the Unicode path extra field's name where its CRC matches, else raw
  std::uint16_t made_by = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  std::uint32_t crc = 0, external = 0;
  std::uint64_t compressed = 0, uncompressed = 0;
  std::uint64_t local_header = 0;          // as recorded (the module's offsets)
  std::optional<std::int64_t> unix_mtime;  // the extended-timestamp extra field's
  bool zip64_incomplete = false;           // a 32-bit field says "see ZIP64" but no value is there

  bool encrypted() const { return (flags & 1) != 0; }
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
  bool from_unix() const { return made_by >> 8 == 3; }
  bool is_symlink() const { return from_unix() && (external >> 16 & 0170000) == 0120000; }
  // The permission bits to give the file (setuid, setgid and sticky never), or nothing when the
  // archive keeps none.
  std::optional<unsigned> permissions() const;
  // The modification time, seconds since 1970: the extended timestamp, else the DOS date and
  // time read as local time.
  std::int64_t modification_time() const;
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;
  std::uint64_t shift = 0;             // bytes before the archive: real offset = recorded + shift
  std::uint64_t directory_offset = 0;  // recorded
  std::uint64_t directory_size = 0;
  std::uint64_t recorded_entries = 0;  // what the end record (or the ZIP64 one) says
};

// Reads the end record (and the ZIP64 end record and locator where the classic record points
// to them), finds a shift as bytes before the archive cause it, and reads every central entry.
// On failure one phrase saying why ("no ZIP end record found"), with errno 0.
Result<ZipDirectory> read_zip_directory(const ArchiveFile& archive);

// The seconds since 1970 of the local time `fields` (their tm_isdst unused, other fields carried
// over as mktime carries them): mktime's answer, without its re-reading of the time zone at
// every call when TZ is unset.
std::int64_t local_time_to_seconds(const std::tm& fields);

// A method's name for a message: "bzip2" for 12; "" when it has none we know.
std::string method_name(std::uint16_t method);

}  // namespace ruo::app
