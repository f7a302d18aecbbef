// Hand-built ZIP archives for tests: every field written in the order and width of the format,
// so a test can say exactly which bytes differ from an ordinary archive.
//
//   ZipBuilder zip;
//   zip.add({.name = "a/b.txt", .data = bytes("hello")});
//   std::vector<std::uint8_t> archive = zip.build();
//
// Local header (30 bytes + name + extra), the data, then the central directory (46 bytes + name
// + extra + comment per entry), then the end record (22 bytes + comment). Members may override
// any field that a damaged or unusual archive gets wrong.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruo::testing_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// n bytes of a pattern that repeats every 251 bytes (a prime, so it lines up with no block).
inline Bytes pattern_bytes(std::size_t n, std::uint8_t seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>((i % 251) * 7 + seed);
  return b;
}

inline std::uint32_t crc32_of(const Bytes& data) {
  return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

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
inline void put(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}
inline void put(Bytes& out, std::string_view more) {
  out.insert(out.end(), more.begin(), more.end());
}
inline void set16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void set32(Bytes& out, std::size_t at, std::uint32_t v) {
  set16(out, at, static_cast<std::uint16_t>(v));
  set16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// An end record: signature, disks 0 and 0, the entry counts, the directory's size and offset,
// the comment length and the comment. comment_length defaults to the comment's length.
inline Bytes end_record(std::uint16_t entries, std::uint32_t directory_size,
                        std::uint32_t directory_offset, std::string_view comment = {},
                        std::optional<std::uint16_t> comment_length = {}) {
  Bytes r;
  put32(r, 0x06054B50);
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

struct ZipMember {
  std::string name{};
  Bytes data{};                        // as stored in the archive (compressed data for method 8)
  std::uint16_t method = 0;            // 0 stored, 8 deflated
  std::optional<std::uint32_t> crc{};  // default: the CRC-32 of data (right for stored members)
  Bytes local_extra{};
  Bytes central_extra{};
  std::string comment{};
  std::optional<std::string> local_name{};             // default: name
  std::optional<std::uint16_t> central_name_length{};  // default: name's length
  std::optional<std::uint32_t> compressed_size{};      // default: data's size
  std::uint32_t uncompressed_size = 0;                 // not read by the walk
  bool bad_local_signature = false;
};

class ZipBuilder {
 public:
  ZipBuilder& add(ZipMember member) {
    members_.push_back(std::move(member));
    return *this;
  }
  // Bytes before the first local header (a stub program, say) and after the end record.
  ZipBuilder& prefix(Bytes bytes) {
    prefix_ = std::move(bytes);
    return *this;
  }
  ZipBuilder& archive_comment(std::string comment) {
    comment_ = std::move(comment);
    return *this;
  }
  ZipBuilder& trailing(Bytes bytes) {
    trailing_ = std::move(bytes);
    return *this;
  }
  // The central directory lists the members in the reverse of their data's order.
  ZipBuilder& directory_reversed() {
    reversed_ = true;
    return *this;
  }
  // Overrides the end record's entry count and directory size.
  ZipBuilder& entry_count(std::uint16_t n) {
    entry_count_ = n;
    return *this;
  }
  ZipBuilder& directory_size(std::uint32_t n) {
    directory_size_ = n;
    return *this;
  }

  Bytes build() const {
    Bytes out = prefix_;
    std::vector<std::uint32_t> offsets;
    for (const ZipMember& m : members_) {
      offsets.push_back(static_cast<std::uint32_t>(out.size()));
      const std::string local_name = m.local_name.value_or(m.name);
      put32(out, m.bad_local_signature ? 0x04034B51 : 0x04034B50);
      put16(out, 20);  // version needed
      put16(out, 0);   // flags
      put16(out, m.method);
      put16(out, 0);  // time
      put16(out, 0);  // date
      put32(out, crc_of(m));
      put32(out, m.compressed_size.value_or(static_cast<std::uint32_t>(m.data.size())));
      put32(out, m.uncompressed_size);
      put16(out, static_cast<std::uint16_t>(local_name.size()));
      put16(out, static_cast<std::uint16_t>(m.local_extra.size()));
      put(out, local_name);
      put(out, m.local_extra);
      put(out, m.data);
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    for (std::size_t k = 0; k < members_.size(); ++k) {
      const std::size_t i = reversed_ ? members_.size() - 1 - k : k;
      const ZipMember& m = members_[i];
      put32(out, 0x02014B50);
      put16(out, 0x031E);  // made by: Unix, 3.0
      put16(out, 20);
      put16(out, 0);
      put16(out, m.method);
      put16(out, 0);
      put16(out, 0);
      put32(out, crc_of(m));
      put32(out, m.compressed_size.value_or(static_cast<std::uint32_t>(m.data.size())));
      put32(out, m.uncompressed_size);
      put16(out, m.central_name_length.value_or(static_cast<std::uint16_t>(m.name.size())));
      put16(out, static_cast<std::uint16_t>(m.central_extra.size()));
      put16(out, static_cast<std::uint16_t>(m.comment.size()));
      put16(out, 0);  // disk number start
      put16(out, 0);  // internal attributes
      put32(out, 0);  // external attributes
      put32(out, offsets[i]);
      put(out, m.name);
      put(out, m.central_extra);
      put(out, m.comment);
    }
    const auto size = static_cast<std::uint32_t>(out.size()) - directory_offset;
    put(out, end_record(entry_count_.value_or(static_cast<std::uint16_t>(members_.size())),
                        directory_size_.value_or(size), directory_offset, comment_));
    put(out, trailing_);
    return out;
  }

 private:
  static std::uint32_t crc_of(const ZipMember& m) { return m.crc.value_or(crc32_of(m.data)); }

  std::vector<ZipMember> members_;
  Bytes prefix_;
  std::string comment_;
  Bytes trailing_;
  bool reversed_ = false;
  std::optional<std::uint16_t> entry_count_;
  std::optional<std::uint32_t> directory_size_;
};

}  // namespace ruo::testing_support
