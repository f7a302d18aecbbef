// Bytes for the recording's file, gathered into large writes. A failed write is kept as its errno
// for the writer to report.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace ruo::record {

// Writes all of `data`; 0 when done, else the errno of the write that failed.
inline int write_whole(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

class OutputBuffer {
 public:
  explicit OutputBuffer(int fd) : fd_(fd) { bytes_.reserve(kSize); }

  // False once a write has failed; error() then says why.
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

  int error() const { return error_; }

 private:
  static constexpr std::size_t kSize = 1 << 20;

  bool write_all(const std::uint8_t* data, std::size_t size) {
    if (error_ == 0) error_ = write_whole(fd_, data, size);
    return error_ == 0;
  }

  int fd_;
  std::vector<std::uint8_t> bytes_;
  int error_ = 0;
};

}  // namespace ruo::record
