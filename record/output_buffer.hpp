// Bytes for the recording's file, gathered into large writes. A failed write is kept as its
// Failure for the writer to report.
#pragma once

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "base/write_whole.hpp"

namespace ruo::record {

// Writes all of `data`, or fails with the errno of the write that failed (EIO for a write that
// took nothing).
inline Result<> write_whole(int fd, const std::uint8_t* data, std::size_t size) {
  return ruo::write_whole(fd, {data, size}, EIO);
}

class OutputBuffer {
 public:
  explicit OutputBuffer(int fd) : fd_(fd) { bytes_.reserve(kSize); }

  // False once a write has failed; written() then says why.
  bool append(const std::uint8_t* data, std::size_t size) {
    if (bytes_.size() + size > kSize && !flush()) return false;
    if (size >= kSize) return write_all(data, size);
    bytes_.insert(bytes_.end(), data, data + size);
    return true;
  }

  bool flush() {
    const bool ok = write_all(bytes_.data(), bytes_.size());
    bytes_.clear();
    return ok;
  }

  // Every write so far done, or the first one's failure.
  const Result<>& written() const { return written_; }

 private:
  static constexpr std::size_t kSize = 1 << 20;

  bool write_all(const std::uint8_t* data, std::size_t size) {
    if (written_) written_ = write_whole(fd_, data, size);
    return written_.ok();
  }

  int fd_;
  std::vector<std::uint8_t> bytes_;
  Result<> written_;
};

}  // namespace ruo::record
