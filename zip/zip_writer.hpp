// Writes a whole ZIP archive from a list of members: each member's local header (30 bytes + name
// + extra) and data, then the central directory (46 bytes + name + extra + comment per member),
// then the end record (22 bytes + comment). Every field is written in the order and width of the
// format, little-endian.
//
// Each field the format repeats (the CRC-32, the sizes, the name) is written from one value, so an
// ordinary archive is consistent by construction; the fields under "damage" and the archive's
// overrides exist for archives that must be wrong in one named way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "unpacker/crc32.hpp"

namespace ruo::zip {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kStored = 0;  // compression methods
inline constexpr std::uint16_t kDeflated = 8;

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralEntrySignature = 0x02014B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;

// Little-endian field writers.
inline void put8(Bytes& out, std::uint8_t v) {
  out.push_back(v);
}
inline void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void put(Bytes& out, std::span<const std::uint8_t> more) {
  out.insert(out.end(), more.begin(), more.end());
}
inline void put(Bytes& out, std::string_view more) {
  out.insert(out.end(), more.begin(), more.end());
}

// The CRC-32 of `data` as the format stores it.
inline std::uint32_t crc32_of(std::span<const std::uint8_t> data) {
  return ~unpacker::Crc32::update(0xFFFFFFFFu, data);
}

struct Member {
  std::string name{};
  std::uint16_t method = kStored;
  Bytes stored{};          // the data as the archive holds it (deflated for kDeflated)
  std::uint32_t crc = 0;   // of the data the member stands for
  std::uint32_t size = 0;  // uncompressed
  std::uint16_t version_needed = 20;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  Bytes local_extra{};
  Bytes central_extra{};
  std::string comment{};

  // Damage: each field, when set, is written instead of the consistent value.
  std::optional<std::string> local_name{};             // default: name
  std::optional<std::uint16_t> central_name_length{};  // default: name's length
  std::optional<std::uint32_t> compressed_size{};      // default: stored's size
  std::uint32_t local_signature = kLocalHeaderSignature;
};

struct Archive {
  std::vector<Member> members{};
  Bytes prefix{};                          // before the first local header (a stub program, say)
  std::uint16_t version_made_by = 0x031E;  // Unix, 3.0
  std::string comment{};
  Bytes trailing{};                 // after the end record
  bool directory_reversed = false;  // the directory lists the members in reverse order

  // Damage to the end record: the entry count and the directory's size.
  std::optional<std::uint16_t> entry_count{};
  std::optional<std::uint32_t> directory_size{};
};

// An end record: signature, disks 0 and 0, the entry counts, the directory's size and offset,
// the comment length and the comment. comment_length defaults to the comment's length.
inline Bytes end_record(std::uint16_t entries, std::uint32_t directory_size,
                        std::uint32_t directory_offset, std::string_view comment = {},
                        std::optional<std::uint16_t> comment_length = {}) {
  Bytes r;
  put32(r, kEndRecordSignature);
  put16(r, 0);
  put16(r, 0);
  put16(r, entries);
  put16(r, entries);
  put32(r, directory_size);
  put32(r, directory_offset);
  put16(r, comment_length.value_or(static_cast<std::uint16_t>(comment.size())));
  put(r, comment);
  return r;
}

// The local header's fields from the version needed to extract to the uncompressed size.
inline void put_shared_fields(Bytes& out, const Member& m) {
  put16(out, m.version_needed);
  put16(out, 0);  // flags
  put16(out, m.method);
  put16(out, m.dos_time);
  put16(out, m.dos_date);
  put32(out, m.crc);
  put32(out, m.compressed_size.value_or(static_cast<std::uint32_t>(m.stored.size())));
  put32(out, m.size);
}

// One central directory entry's fields, as written.
struct CentralEntry {
  std::uint16_t made_by = 0;
  std::uint16_t version_needed = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = kStored;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;  // uncompressed
  std::uint32_t external_attributes = 0;
  std::uint32_t local_header_offset = 0;
};

// A central directory entry: its 46 bytes of fields, then the name, the extra field and the
// comment. name_length is written as given (an archive may have it wrong on purpose).
inline void put_central_entry(Bytes& out, const CentralEntry& e, std::string_view name,
                              std::uint16_t name_length, std::span<const std::uint8_t> extra = {},
                              std::string_view comment = {}) {
  put32(out, kCentralEntrySignature);
  put16(out, e.made_by);
  put16(out, e.version_needed);
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, e.dos_time);
  put16(out, e.dos_date);
  put32(out, e.crc);
  put32(out, e.compressed_size);
  put32(out, e.size);
  put16(out, name_length);
  put16(out, static_cast<std::uint16_t>(extra.size()));
  put16(out, static_cast<std::uint16_t>(comment.size()));
  put16(out, 0);  // disk number start
  put16(out, 0);  // internal attributes
  put32(out, e.external_attributes);
  put32(out, e.local_header_offset);
  put(out, name);
  put(out, extra);
  put(out, comment);
}

inline Bytes write_archive(const Archive& archive) {
  const std::vector<Member>& members = archive.members;
  Bytes out = archive.prefix;
  std::vector<std::uint32_t> offsets;
  for (const Member& m : members) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    const std::string& local_name = m.local_name ? *m.local_name : m.name;
    put32(out, m.local_signature);
    put_shared_fields(out, m);
    put16(out, static_cast<std::uint16_t>(local_name.size()));
    put16(out, static_cast<std::uint16_t>(m.local_extra.size()));
    put(out, local_name);
    put(out, m.local_extra);
    put(out, m.stored);
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  for (std::size_t k = 0; k < members.size(); ++k) {
    const std::size_t i = archive.directory_reversed ? members.size() - 1 - k : k;
    const Member& m = members[i];
    const CentralEntry entry{
        .made_by = archive.version_made_by,
        .version_needed = m.version_needed,
        .method = m.method,
        .dos_time = m.dos_time,
        .dos_date = m.dos_date,
        .crc = m.crc,
        .compressed_size = m.compressed_size.value_or(static_cast<std::uint32_t>(m.stored.size())),
        .size = m.size,
        .local_header_offset = offsets[i],
    };
    put_central_entry(out, entry, m.name,
                      m.central_name_length.value_or(static_cast<std::uint16_t>(m.name.size())),
                      m.central_extra, m.comment);
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory_offset;
  put(out, end_record(archive.entry_count.value_or(static_cast<std::uint16_t>(members.size())),
                      archive.directory_size.value_or(directory_size), directory_offset,
                      archive.comment));
  put(out, archive.trailing);
  return out;
}

}  // namespace ruo::zip
