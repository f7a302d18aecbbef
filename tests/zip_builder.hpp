// Hand-built ZIP archives for tests, over the tools' ZIP writer: a test says exactly which bytes
// differ from an ordinary archive.
//
//   ZipBuilder zip;
//   zip.add({.name = "a/b.txt", .data = bytes("hello")});
//   std::vector<std::uint8_t> archive = zip.build();
//
// Members may override any field that a damaged or unusual archive gets wrong. The CRC-32 comes
// from zlib, not from the program's own code, so the archives check the program.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_writer.hpp"

namespace ruo::test {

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

// Little-endian field writers, and patching a field in place.
using zip::end_record;
using zip::put;
using zip::put16;
using zip::put32;
using zip::put8;
inline void set16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void set32(Bytes& out, std::size_t at, std::uint32_t v) {
  set16(out, at, static_cast<std::uint16_t>(v));
  set16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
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
  ZipBuilder& add(ZipMember m) {
    archive_.members.push_back({
        .name = std::move(m.name),
        .method = m.method,
        .stored = m.data,
        .crc = m.crc.value_or(crc32_of(m.data)),
        .size = m.uncompressed_size,
        .local_extra = std::move(m.local_extra),
        .central_extra = std::move(m.central_extra),
        .comment = std::move(m.comment),
        .local_name = std::move(m.local_name),
        .central_name_length = m.central_name_length,
        .compressed_size = m.compressed_size,
        .local_signature =
            m.bad_local_signature ? zip::kLocalHeaderSignature + 1 : zip::kLocalHeaderSignature,
    });
    return *this;
  }
  // Bytes before the first local header (a stub program, say) and after the end record.
  ZipBuilder& prefix(Bytes bytes) {
    archive_.prefix = std::move(bytes);
    return *this;
  }
  ZipBuilder& archive_comment(std::string comment) {
    archive_.comment = std::move(comment);
    return *this;
  }
  ZipBuilder& trailing(Bytes bytes) {
    archive_.trailing = std::move(bytes);
    return *this;
  }
  // The central directory lists the members in the reverse of their data's order.
  ZipBuilder& directory_reversed() {
    archive_.directory_reversed = true;
    return *this;
  }
  // Overrides the end record's entry count and directory size.
  ZipBuilder& entry_count(std::uint16_t n) {
    archive_.entry_count = n;
    return *this;
  }
  ZipBuilder& directory_size(std::uint32_t n) {
    archive_.directory_size = n;
    return *this;
  }

  Bytes build() const { return zip::write_archive(archive_); }

 private:
  zip::Archive archive_;
};

}  // namespace ruo::test
