#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace ruo {

// Writes the whole of `bytes` to `fd`, again after an interrupted or partial write. A write that
// takes nothing fails with `nothing_taken` (the system said no error).
inline Result<> write_whole(int fd, std::span<const std::uint8_t> bytes, int nothing_taken) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return system_failure(n < 0 ? errno : nothing_taken);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace ruo
