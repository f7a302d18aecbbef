/*
 * Wraps libbz2, liblzma and libzstd behind one streaming interface, chosen by the ZIP method
 * number. Compressed data arrives in pieces of any size through `decode`, which passes each filled
 * stretch of a fixed buffer to `out` and answers whether the data ended, needs more input or is
 * bad. Library state lives in the decoder object between calls, so one object serves one member,
 * fed in order. The buffer is reused, so `out` must consume its bytes before returning.
 */
#include "unzip/methods.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <vector>

namespace ruo::app {

namespace {

constexpr std::uint16_t kBzip2 = 12;
constexpr std::uint16_t kLzma = 14;
constexpr std::uint16_t kZstdOld = 20;
constexpr std::uint16_t kZstd = 93;
constexpr std::uint16_t kXz = 95;
// Bit 1 of the entry's flags; it matters to LZMA alone, where it decides whether the size is given
// to the decoder.
constexpr std::uint16_t kEndMarkerFlag = 1 << 1;

// The most memory an LZMA or xz dictionary (or a zstd window) may take.
constexpr std::uint64_t kMemoryLimit = std::uint64_t{1} << 30;
constexpr std::size_t kOutputPiece = 1 << 16;

class Bzip2 final : public MethodDecoder {
 public:
  Bzip2() { ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK; }
  ~Bzip2() override {
    // Only a stream whose initialisation succeeded is released.
    if (ok_) BZ2_bzDecompressEnd(&s_);
  }
  Step decode(std::span<const std::uint8_t> in, const Output& out) override {
    if (!ok_) return Step::bad;
    // libbz2 declares its input pointer non-const but only reads through it, hence the cast.
    s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    s_.avail_in = static_cast<unsigned>(in.size());
    for (;;) {
      s_.next_out = reinterpret_cast<char*>(buffer_.data());
      s_.avail_out = static_cast<unsigned>(buffer_.size());
      const int r = BZ2_bzDecompress(&s_);
      const std::size_t made = buffer_.size() - s_.avail_out;
      if (made != 0) out({buffer_.data(), made});
      if (r == BZ_STREAM_END) return Step::ended;
      if (r != BZ_OK) return Step::bad;
      // A full buffer may mean that more output is waiting inside the library, so the loop goes
      // round again even with no input left. More input is asked for only once the piece is used
      // up and the buffer was not filled.
      if (s_.avail_in == 0 && made < buffer_.size()) return Step::more;
    }
  }

 private:
  bz_stream s_{};
  bool ok_ = false;
  std::array<std::uint8_t, kOutputPiece> buffer_{};
};

// LZMA (as a ZIP member holds it, its header made an .lzma header) and xz, by liblzma.
class Lzma final : public MethodDecoder {
 public:
  Lzma(bool xz, bool end_marker, std::uint64_t size)
      : xz_(xz), end_marker_(end_marker), size_(size) {
    // xz carries its own header, so its decoder can start at once; LZMA has to wait until its
    // properties have arrived.
    if (xz) ok_ = lzma_stream_decoder(&s_, kMemoryLimit, 0) == LZMA_OK;
  }
  // lzma_end accepts a stream that was set to LZMA_STREAM_INIT and never given a decoder, so no
  // check of `ok_` is needed.
  ~Lzma() override { lzma_end(&s_); }
  Step decode(std::span<const std::uint8_t> in, const Output& out) override {
    if (!xz_ && !started_) {
      // The 4-byte ZIP header and the 5 bytes of properties come first, in any pieces.
      const std::size_t take = std::min(in.size(), kHeader - header_.size());
      header_.insert(header_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
      in = in.subspan(take);
      if (header_.size() < kHeader) return Step::more;
      // Bytes 2 and 3 hold the length of the properties, low byte first, and must say 5.
      if (header_[2] != kProperties || header_[3] != 0) return Step::bad;
      // An .lzma header: the properties, then the size (all ones: unknown, an end marker ends
      // the data).
      std::array<std::uint8_t, 13> alone{};
      std::copy(header_.begin() + 4, header_.end(), alone.begin());
      // The size is written low byte first after the 5 property bytes: 300 becomes 0x2C, 0x01 and
      // six zeros. Without an end marker the decoder stops on reaching this size.
      const std::uint64_t size = end_marker_ ? ~std::uint64_t{0} : size_;
      for (int k = 0; k < 8; ++k)
        alone[5 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
      ok_ = lzma_alone_decoder(&s_, kMemoryLimit) == LZMA_OK;
      started_ = true;
      // The built header goes through the same stream as the data, so the decoder sees one
      // continuous .lzma file.
      if (!ok_ || run(alone, out) == Step::bad) return Step::bad;
    }
    if (!ok_) return Step::bad;
    return run(in, out);
  }

 private:
  static constexpr std::size_t kHeader = 4 + 5;
  static constexpr std::uint8_t kProperties = 5;

  Step run(std::span<const std::uint8_t> in, const Output& out) {
    s_.next_in = in.data();
    s_.avail_in = in.size();
    for (;;) {
      s_.next_out = buffer_.data();
      s_.avail_out = buffer_.size();
      const lzma_ret r = lzma_code(&s_, LZMA_RUN);
      const std::size_t made = buffer_.size() - s_.avail_out;
      if (made != 0) out({buffer_.data(), made});
      if (r == LZMA_STREAM_END) return Step::ended;
      if (r != LZMA_OK) return Step::bad;
      if (s_.avail_in == 0 && made < buffer_.size()) return Step::more;
    }
  }

  bool xz_, end_marker_;
  std::uint64_t size_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ok_ = false, started_ = false;
  std::vector<std::uint8_t> header_;
  std::array<std::uint8_t, kOutputPiece> buffer_{};
};

// zstd: one frame or several in a row; the data ends where a frame ends and no byte follows.
class Zstd final : public MethodDecoder {
 public:
  Zstd() : s_(ZSTD_createDStream()) {
    // 2 to the 30th is the same 1 GiB as kMemoryLimit; libzstd's default limit is lower and would
    // refuse frames with larger windows.
    if (s_ != nullptr) ZSTD_DCtx_setParameter(s_, ZSTD_d_windowLogMax, 30);
  }
  ~Zstd() override { ZSTD_freeDStream(s_); }
  Step decode(std::span<const std::uint8_t> in, const Output& out) override {
    if (s_ == nullptr) return Step::bad;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
      const std::size_t r = ZSTD_decompressStream(s_, &output, &input);
      if (ZSTD_isError(r)) return Step::bad;
      if (output.pos != 0) out({buffer_.data(), output.pos});
      // Zero means that a frame is fully decoded and flushed; any input left then starts the next
      // frame in the same loop.
      frame_ended_ = r == 0;
      if (input.pos == input.size && output.pos < output.size) {
        return frame_ended_ ? Step::ended : Step::more;
      }
    }
  }

 private:
  ZSTD_DStream* s_;
  bool frame_ended_ = false;
  std::array<std::uint8_t, kOutputPiece> buffer_{};
};

}  // namespace

// These must stay the methods for which make_method_decoder returns a decoder.
bool decoded_on_host(std::uint16_t method) {
  return method == kBzip2 || method == kLzma || method == kZstd || method == kZstdOld ||
         method == kXz;
}

// `size` is used only for LZMA without an end marker; the other formats mark their own end. An
// unsupported method gives null.
std::unique_ptr<MethodDecoder> make_method_decoder(std::uint16_t method, std::uint16_t flags,
                                                   std::uint64_t size) {
  switch (method) {
    case kBzip2:
      return std::make_unique<Bzip2>();
    case kLzma:
      return std::make_unique<Lzma>(false, (flags & kEndMarkerFlag) != 0, size);
    case kXz:
      return std::make_unique<Lzma>(true, false, size);
    case kZstd:
    case kZstdOld:
      return std::make_unique<Zstd>();
    default:
      return nullptr;
  }
}

}  // namespace ruo::app
