/*
 * Writes a numbered hash line for each changed picture, to a file held open for the object's
 * lifetime.
 */
#include "frontend/picture_log.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "frontend/frontend.hpp"

namespace ruo::frontend {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

}  // namespace

std::uint64_t picture_hash(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (const std::uint8_t b : bytes) {
    // FNV-1a mixes the byte in before multiplying; swapping the two steps would give other hashes.
    // The product wraps modulo 2^64, and empty input returns the offset basis.
    hash ^= b;
    hash *= kFnvPrime;
  }
  return hash;
}

PictureLog::PictureLog(std::filesystem::path file)
    : file_(std::move(file)), out_(std::fopen(file_.c_str(), "w")) {
  if (!out_) throw FrontendError(file_.string() + ": " + std::strerror(errno));
}

void PictureLog::picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) {
  const std::uint64_t hash = picture_hash(scanout.rgb);
  // Output is buffered, so a full disk may show only at the flush; both results are checked.
  if (std::fprintf(out_.get(), "%06" PRIu64 " %016" PRIx64 "\n", refresh, hash) < 0 ||
      std::fflush(out_.get()) != 0) {
    throw FrontendError(file_.string() + ": " + std::strerror(errno));
  }
}

}  // namespace ruo::frontend
