// The compression methods ruo-unzip decodes on the host, with Debian's libraries: bzip2 (12,
// libbz2), LZMA (14, liblzma), zstd (93, and 20, its number before APPNOTE 6.3.8; libzstd) and
// xz (95, liblzma). Stored and deflated members stay the unpacker module's.
//
// LZMA in a ZIP member: a 4-byte header (the LZMA SDK's version, 2 bytes, and the length of the
// properties, 2 bytes, 5), the 5 bytes of properties, then the LZMA data. Flag bit 1 says the
// data ends with an end marker; without it the data is decoded to the entry's size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace ruo::app {

// Whether ruo-unzip decodes `method` on the host.
bool decoded_on_host(std::uint16_t method);

class MethodDecoder {
 public:
  enum class Step : std::uint8_t { more, ended, bad };
  using Output = std::function<void(std::span<const std::uint8_t>)>;

  virtual ~MethodDecoder() = default;
  // Decodes the next bytes of the member's data, all of them, handing what comes out to `out`:
  // ended once the data's end was decoded (bytes after it are left alone), bad when the data is
  // not valid (or needs more memory than a member may take), else more.
  virtual Step decode(std::span<const std::uint8_t> in, const Output& out) = 0;
};

// The decoder of `method` (decoded_on_host), for a member of `flags` and `size` bytes.
std::unique_ptr<MethodDecoder> make_method_decoder(std::uint16_t method, std::uint16_t flags,
                                                   std::uint64_t size);

}  // namespace ruo::app
