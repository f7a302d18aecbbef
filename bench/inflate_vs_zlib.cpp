// Throughput of the unpacker's inflate_member on the real path (the module in its segment, its
// gate, a file service that answers from and into the hosted PC's memory, as the program's
// in-memory service does) against zlib's inflate and libdeflate's whole-buffer decompression
// (each also followed by its library's CRC-32 of the output, as the extractors in bench/ do), on
// the same deflate stream of a ~30 MB mixed corpus, in the same run, the jobs taking turns.
// Reports the throughputs and the ratios ours / zlib's and ours / libdeflate's.
//
//   bench_inflate_vs_zlib [rounds [part [megabytes]]]
//     rounds: default 5, the best round of each counts; part: text, binary, compressed or mixed
//     alone; megabytes: a smaller corpus, 1 to 30
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/extender.hpp"
#include "platform/machine.hpp"
#include "unpacker/crc32.hpp"
#include "unpacker/inflate.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker/module.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ruo::platform::LinearAddress;
namespace map = ruo::unpacker::map;

constexpr std::size_t kPiece = 1 << 20;    // the corpus interleaves its kinds in pieces of 1 MB
constexpr std::size_t kCorpusPieces = 30;  // ~30 MB

void append_text(Bytes& v, std::size_t n, std::mt19937& rng) {
  static const char* const kWords[] = {
      "the ",     "program ", "unpacks ",   "its ",    "data ",    "file ",   "with ",
      "a ",       "decoder ", "that ",      "reads ",  "eight ",   "bits ",   "at ",
      "once",     ", ",       "and ",       "writes ", "every ",   "window ", "out ",
      "whole",    ". ",       "The ",       "title ",  "picture ", "is ",     "shown ",
      "for ",     "210 ",     "retraces",   ".\n",     "archive ", "member ", "directory ",
      "central ", "record ",  "signature ", "length ", "distance "};
  const std::size_t end = v.size() + n;
  while (v.size() < end) {
    const char* w =
        kWords[std::min<std::size_t>(rng() % std::size(kWords), rng() % std::size(kWords))];
    v.insert(v.end(), w, w + std::strlen(w));
  }
  v.resize(end);
}

void append_binary(Bytes& v, std::size_t n, std::mt19937& rng) {
  const std::size_t end = v.size() + n;
  std::uint32_t counter = 0;
  while (v.size() < end) {
    switch (rng() % 3) {
      case 0:  // a table of slowly growing numbers
        for (int k = 0; k < 64; ++k) {
          counter += rng() % 7;
          for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
        }
        break;
      case 1:  // instruction-like bytes from a small vocabulary with operands
        for (int k = 0; k < 200; ++k) {
          static const std::uint8_t kOps[] = {0x8B, 0x89, 0xE8, 0x83, 0xC3,
                                              0x55, 0x5D, 0x74, 0x75, 0x0F};
          v.push_back(kOps[rng() % 10]);
          if (rng() % 2) v.push_back(static_cast<std::uint8_t>(rng() % 32));
          if (rng() % 4 == 0) v.push_back(static_cast<std::uint8_t>(rng()));
        }
        break;
      default:  // padding and sparse records
        v.insert(v.end(), rng() % 300, 0);
        for (int k = 0; k < 16; ++k)
          v.push_back(static_cast<std::uint8_t>(rng() % 4 ? rng() % 16 : rng()));
        break;
    }
  }
  v.resize(end);
}

Bytes deflate_raw(const Bytes& input, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(input.size())));
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Already-compressed data: text and binary deflated, as archives and images hold it.
void append_compressed(Bytes& v, std::size_t n, std::mt19937& rng) {
  Bytes source;
  append_text(source, 3 * n, rng);
  append_binary(source, 2 * n, rng);
  const Bytes packed = deflate_raw(source, 6);
  if (packed.size() < n) std::abort();
  v.insert(v.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
}

struct Corpus {
  Bytes mixed;                     // the kinds interleaved in pieces of kPiece
  Bytes text, binary, compressed;  // each kind's pieces alone
};

Corpus make_corpus(std::size_t pieces) {
  std::mt19937 rng(2024);
  Corpus c;
  c.mixed.reserve(pieces * kPiece);
  for (std::size_t i = 0; i < pieces; ++i) {
    // 12 MB of text, 10 MB of binary, 8 MB of compressed data, interleaved.
    const std::size_t k = i % 15;
    Bytes& kind = k < 6 ? c.text : k < 11 ? c.binary : c.compressed;
    const std::size_t at = kind.size();
    if (k < 6) {
      append_text(kind, kPiece, rng);
    } else if (k < 11) {
      append_binary(kind, kPiece, rng);
    } else {
      append_compressed(kind, kPiece, rng);
    }
    c.mixed.insert(c.mixed.end(), kind.begin() + static_cast<std::ptrdiff_t>(at), kind.end());
  }
  return c;
}

// The hosted PC with the module and a MemoryFileService-like host: the archive and the output in
// extended memory, reads copied from the one, writes appended to the other.
class RealPath {
 public:
  static constexpr LinearAddress kProgramBase = 0x10000;
  static constexpr std::uint16_t kModuleSegment = 0x2000;
  static constexpr ruo::host::ProgramPointer kService = 0x0100;

  explicit RealPath(const Bytes& stream)
      : machine_(ruo::platform::MachineConfig{.extended_size = 80u << 20}),
        extender_(machine_, {.program_base = kProgramBase,
                             .low_begin = 0x30000,
                             .low_limit = 0xA0000,
                             .high_begin = ruo::platform::kExtendedMemory,
                             .high_limit = machine_.memory().end()}),
        module_(machine_, kModuleSegment, kService),
        archive_size_(static_cast<std::uint32_t>(stream.size())) {
    archive_ = extender_.linear(*extender_.allocate_high(archive_size_));
    output_ = extender_.linear(*extender_.allocate_high(
        static_cast<std::uint32_t>(kCorpusPieces * kPiece + map::kWindowSize * 2)));
    std::memcpy(machine_.memory().bytes(archive_, archive_size_).data(), stream.data(),
                stream.size());
    machine_.routines().install(extender_.linear(kService), "bench file service",
                                [this](ruo::platform::Registers& r) { answer(r); });
    module_.load();
    module_.set_program_base(kProgramBase);
  }

  // One member from the archive's start; the bytes written.
  std::uint32_t inflate() {
    ruo::unpacker::Segment& s = module_.segment();
    std::fill_n(s.bytes().begin() + map::kClearedBegin, map::kClearedSize, 0);
    s.write16(map::kArchiveHandle, 10);
    s.write16(map::kOutputHandle, 11);
    s.write32(map::kCrcRegister, 0xFFFFFFFFu);
    position_ = 0;
    written_ = 0;
    if (ruo::unpacker::inflate_member_status(module_) != ruo::unpacker::InflateStatus::ok) {
      std::fprintf(stderr, "bench: the stream did not decode\n");
      std::exit(1);
    }
    return written_;
  }
  std::uint32_t crc() const { return ~module_.segment().read32(map::kCrcRegister); }
  const std::uint8_t* output() { return machine_.memory().bytes(output_, written_).data(); }

 private:
  void answer(ruo::platform::Registers& r) {
    const LinearAddress buffer =
        ruo::platform::real_mode_linear(static_cast<std::uint16_t>(r.eax >> 16), r.dx());
    if (r.ah() == 0x3F && r.bx() == 10) {
      const std::uint32_t n = std::min<std::uint32_t>(r.cx(), archive_size_ - position_);
      machine_.memory().copy(buffer, archive_ + position_, n);
      position_ += n;
      r.set_ax(static_cast<std::uint16_t>(n));
    } else if (r.ah() == 0x40 && r.bx() != 1) {
      machine_.memory().copy(output_ + written_, buffer, r.cx());
      written_ += r.cx();
      r.set_ax(r.cx());
    }
  }

  ruo::platform::Machine machine_;
  ruo::host::Extender extender_;
  ruo::unpacker::Module module_;
  std::uint32_t archive_size_;
  LinearAddress archive_ = 0;
  LinearAddress output_ = 0;
  std::uint32_t position_ = 0;
  std::uint32_t written_ = 0;
};

// The best time of each job over `rounds` rounds, the jobs taking turns so that all meet the same
// load of the machine.
template <std::size_t N>
std::array<double, N> best_seconds(int rounds, const std::array<std::function<void()>, N>& jobs) {
  std::array<double, N> best;
  best.fill(1e9);
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t j = 0; j < N; ++j) {
      const auto start = std::chrono::steady_clock::now();
      jobs[j]();
      const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
      best[j] = std::min(best[j], d.count());
    }
  }
  return best;
}

struct Figures {
  double ours;  // MB/s
  double zlib;
  double zlib_crc;
  double libdeflate_crc;
};

Figures measure(const Bytes& corpus, int rounds) {
  const Bytes stream = deflate_raw(corpus, 6);
  RealPath ours(stream);
  if (ours.inflate() != corpus.size() ||
      std::memcmp(ours.output(), corpus.data(), corpus.size()) != 0) {
    std::fprintf(stderr, "bench: inflate_member gave other bytes\n");
    std::exit(1);
  }
  const auto expected_crc =
      static_cast<std::uint32_t>(crc32(0, corpus.data(), static_cast<uInt>(corpus.size())));
  if (ours.crc() != expected_crc) {
    std::fprintf(stderr, "bench: the module's CRC register disagrees\n");
    std::exit(1);
  }
  Bytes out(corpus.size());
  const auto zlib_inflate = [&] {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    inflateEnd(&z);
  };
  zlib_inflate();
  if (out != corpus) std::exit(1);
  libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) std::abort();
  Bytes out2(corpus.size());
  volatile std::uint32_t crc_sink = 0;
  const auto libdeflate_inflate = [&] {
    if (libdeflate_deflate_decompress(decompressor, stream.data(), stream.size(), out2.data(),
                                      out2.size(), nullptr) != LIBDEFLATE_SUCCESS) {
      std::abort();
    }
    crc_sink = libdeflate_crc32(0, out2.data(), out2.size());
  };
  libdeflate_inflate();
  if (out2 != corpus || crc_sink != expected_crc) std::exit(1);

  const auto t = best_seconds<4>(rounds, {[&] { ours.inflate(); }, zlib_inflate,
                                          [&] {
                                            zlib_inflate();
                                            crc_sink = static_cast<std::uint32_t>(crc32(
                                                0, out.data(), static_cast<uInt>(out.size())));
                                          },
                                          libdeflate_inflate});
  libdeflate_free_decompressor(decompressor);
  const double mb = static_cast<double>(corpus.size()) / 1e6;
  std::printf(
      "  %5.1f MB deflated to %5.1f MB: ours %6.1f MB/s, zlib inflate %6.1f MB/s "
      "(+ crc32 %6.1f MB/s), libdeflate + crc32 %6.1f MB/s\n",
      mb, static_cast<double>(stream.size()) / 1e6, mb / t[0], mb / t[1], mb / t[2], mb / t[3]);
  return {mb / t[0], mb / t[1], mb / t[2], mb / t[3]};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // For profiling: one part of the corpus alone, and fewer megabytes.
  const std::string only = argc > 2 ? argv[2] : "";
  const std::size_t pieces =
      argc > 3 ? std::clamp<std::size_t>(std::strtoul(argv[3], nullptr, 10), 1, kCorpusPieces)
               : kCorpusPieces;
  const Corpus corpus = make_corpus(pieces);
  std::printf(
      "inflate_member (module, gate, file service, CRC-32) against zlib's inflate and\n"
      "libdeflate's decompression with its crc32,\n"
      "raw deflate at level 6, best of %d rounds\n",
      rounds);
  const std::pair<const char*, const Bytes*> parts[] = {{"text", &corpus.text},
                                                        {"binary", &corpus.binary},
                                                        {"compressed", &corpus.compressed},
                                                        {"mixed", &corpus.mixed}};
  for (const auto& [name, bytes] : parts) {
    if (!only.empty() && only != name) continue;
    std::printf("%s:\n", name);
    const Figures f = measure(*bytes, rounds);
    std::printf(
        "  ratio ours / zlib inflate %.2f, ours / zlib inflate + crc32 %.2f, "
        "ours / libdeflate + crc32 %.2f\n",
        f.ours / f.zlib, f.ours / f.zlib_crc, f.ours / f.libdeflate_crc);
  }
  return 0;
}
