// Raw deflate streams (no zlib header or trailer) made by zlib: ruo-pack's other encoder, and the
// tests' independent one.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace ruo::deflate {

inline std::vector<std::uint8_t> zlib_deflate(std::span<const std::uint8_t> data, int level = 6,
                                              int mem_level = 8,
                                              int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, mem_level, strategy) != Z_OK) {
    throw std::runtime_error("zlib's deflateInit2 failed");
  }
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib's deflate did not finish");
  return out;
}

}  // namespace ruo::deflate
