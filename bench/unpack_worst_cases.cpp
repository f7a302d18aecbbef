// How long the unpacker takes per megabyte of input on its worst inputs, next to ordinary data.
//
//   bench_unpack_worst_cases [SECONDS]   seconds to measure each case, default 2
//
// Each case is one archive with one deflated member, unpacked on the real path: the program's
// unpacking phase as main wires it (the module in its segment, its gate, the extender, the
// in-memory file service) over an ArchiveImage in memory. The cases:
//   ordinary data      a mixed 8 MB corpus (text, binary, runs, already compressed) at zlib's
//                      default level
//   empty fixed        1 MB of empty fixed blocks: a table set-up every 10 bits of input
//   empty dynamic      1 MB of empty dynamic blocks with the smallest header (91 bits)
//   fixed/dynamic      the two taking turns, so neither table set-up follows its own kind
//   full dynamic       1 MB of empty dynamic blocks whose header gives all 286 + 30 symbols
//                      codes of up to 15 bits (the largest table builds of a valid stream)
// Reported: milliseconds per input megabyte, the ratio to ordinary data, and zlib's inflate on the
// same stream for comparison (every case is a valid stream that zlib decodes to its end).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_image.hpp"
#include "app/unpacker_steps.hpp"
#include "host/extender.hpp"
#include "host/program_state.hpp"
#include "platform/machine.hpp"
#include "tools/deflate_bit_writer.hpp"
#include "zip/deflate_format.hpp"
#include "zip/zip_writer.hpp"

namespace {

using namespace ruo;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFloodBytes = 1 << 20;
constexpr std::size_t kCorpusBytes = 8 << 20;

// One deflated member "m" around `stream` (CRC-32 and size 0: the walk does not read them).
Bytes archive_around(const Bytes& stream) {
  return zip::write_archive(
      {.members = {{.name = "m", .method = zip::kDeflated, .stored = stream}}});
}

using tools::deflate::BitWriter;
using tools::deflate::empty_dynamic_block;
using tools::deflate::empty_fixed_block;

// Lengths of a complete code of n symbols that is as deep as deflate allows: start from two codes
// of one bit and split the longest code shorter than 15 bits in two until there are n codes.
std::vector<unsigned> deep_complete_lengths(unsigned n) {
  std::vector<unsigned> lengths = {1, 1};
  while (lengths.size() < n) {
    unsigned* longest = nullptr;
    for (unsigned& l : lengths)
      if (l < 15 && (longest == nullptr || l > *longest)) longest = &l;
    const unsigned split = ++*longest;
    lengths.push_back(split);
  }
  return lengths;
}

// Canonical codes for the lengths (RFC 1951 3.2.2).
std::vector<std::uint32_t> canonical(const std::vector<unsigned>& lengths) {
  std::vector<std::uint32_t> count(16, 0), next(17, 0), codes(lengths.size(), 0);
  for (unsigned l : lengths)
    ++count[l];
  count[0] = 0;
  for (unsigned l = 1; l <= 16; ++l)
    next[l] = (next[l - 1] + count[l - 1]) << 1;
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

void full_dynamic_block(BitWriter& s, bool final) {
  // HLIT = HDIST = 29: 286 literal/length and 30 distance symbols, the most a valid stream
  // has, every one with a code.
  static const std::vector<unsigned> litlen = deep_complete_lengths(286);
  static const std::vector<unsigned> dist = deep_complete_lengths(30);
  // The code-length code: every length 0 to 15 literally, 16 symbols; give them 4 bits each
  // (a complete code of 16 codes), and 16, 17, 18 none.
  s.bits(final, 1);
  s.bits(2, 2);
  s.bits(29, 5);
  s.bits(29, 5);
  s.bits(15, 4);  // all 19 code-length lengths
  for (unsigned symbol : deflate::kCodeLengthOrder)
    s.bits(symbol < 16 ? 4 : 0, 3);
  std::vector<unsigned> cl(19, 0);
  for (unsigned i = 0; i < 16; ++i)
    cl[i] = 4;
  const std::vector<std::uint32_t> cl_codes = canonical(cl);
  for (unsigned l : litlen)
    s.code(cl_codes[l], 4);
  for (unsigned l : dist)
    s.code(cl_codes[l], 4);
  const std::vector<std::uint32_t> codes = canonical(litlen);
  s.code(codes[256], litlen[256]);
}

Bytes flood(const std::function<void(BitWriter&, bool, std::size_t)>& block) {
  BitWriter s;
  for (std::size_t k = 0;; ++k) {
    const bool final = s.byte_count() >= kFloodBytes;
    block(s, final, k);
    if (final) break;
  }
  return s.data();
}

Bytes ordinary_corpus() {
  Bytes data;
  std::uint32_t x = 1;
  const auto next = [&] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  const char* words[] = {"the ", "quick ", "brown ", "fox ",  "jumps ", "over ", "lazy ",
                         "dog ", "while ", "a ",     "demo ", "plays ", "its ",  "loop\n"};
  while (data.size() < kCorpusBytes) {
    switch (next() % 4) {
      case 0:  // text
        for (int i = 0; i < 2000; ++i)
          for (const char* w = words[next() % 14]; *w; ++w)
            data.push_back(static_cast<std::uint8_t>(*w));
        break;
      case 1:  // binary with structure
        for (int i = 0; i < 8000; ++i)
          data.push_back(static_cast<std::uint8_t>((i * 7 + next() % 3) & 0xFF));
        break;
      case 2:  // runs
        for (int i = 0; i < 200; ++i)
          data.insert(data.end(), 1 + next() % 200, static_cast<std::uint8_t>(next()));
        break;
      default:  // already compressed: noise
        for (int i = 0; i < 8000; ++i)
          data.push_back(static_cast<std::uint8_t>(next()));
        break;
    }
  }
  data.resize(kCorpusBytes);
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = data.data();
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One unpacking phase over the archive; its wall time in seconds.
double unpack_once(const Bytes& archive) {
  platform::Machine machine(platform::MachineConfig{.extended_size = 16u << 20});
  const app::ProgramImage image = app::lay_out_program(machine);
  std::ostringstream diagnostics;
  app::UnpackerSteps unpacker(machine, image, std::nullopt, diagnostics);
  host::Extender extender(machine, image.layout);
  host::ProgramState state;
  host::DriverSteps steps;
  unpacker.wire(extender, state, steps);
  const auto size = static_cast<std::uint32_t>(archive.size());
  const auto base = extender.allocate_any(size);
  const auto output = extender.allocate_high(host::OutputBuffer::kSize);
  if (!base || !output) {
    std::fprintf(stderr, "no room for the archive\n");
    std::exit(1);
  }
  std::copy(archive.begin(), archive.end(),
            machine.memory().bytes(extender.linear(*base), size).begin());
  state.archive = {.size = size, .base = *base, .position = 0};
  state.output.base = state.output.write_pointer = *output;
  const auto start = Clock::now();
  machine.cpu().interrupts_enabled = true;
  steps.launch();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The cases are valid streams: zlib decodes each to its end. Its time in seconds.
double zlib_inflate(const char* name, const Bytes& stream) {
  const auto start = Clock::now();
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  Bytes out(1 << 16);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END || z.avail_in != 0) {
    std::fprintf(stderr, "internal error: the case '%s' is no valid stream (%s)\n", name,
                 z.msg ? z.msg : "ends early");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double zlib_ms_per_input_megabyte(const char* name, const Bytes& stream, double seconds) {
  double best = 1e9;
  double spent = 0;
  for (int runs = 0; spent < seconds || runs < 3; ++runs) {
    const double t = zlib_inflate(name, stream);
    best = std::min(best, t);
    spent += t;
  }
  return best * 1000.0 / (static_cast<double>(stream.size()) / (1 << 20));
}

double ms_per_input_megabyte(const Bytes& stream, double seconds) {
  const Bytes archive = archive_around(stream);
  double best = 1e9;
  double spent = 0;
  int runs = 0;
  while (spent < seconds || runs < 3) {
    const double t = unpack_once(archive);
    best = std::min(best, t);
    spent += t;
    ++runs;
  }
  return best * 1000.0 / (static_cast<double>(stream.size()) / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  struct Case {
    const char* name;
    Bytes stream;
  };
  const std::vector<Case> cases = {
      {"ordinary data", ordinary_corpus()},
      {"empty fixed", flood([](BitWriter& s, bool f, std::size_t) { empty_fixed_block(s, f); })},
      {"empty dynamic",
       flood([](BitWriter& s, bool f, std::size_t) { empty_dynamic_block(s, f); })},
      {"fixed/dynamic", flood([](BitWriter& s, bool f, std::size_t k) {
         if (k % 2 == 0)
           empty_fixed_block(s, f);
         else
           empty_dynamic_block(s, f);
       })},
      {"full dynamic", flood([](BitWriter& s, bool f, std::size_t) { full_dynamic_block(s, f); })},
  };
  std::printf("%-16s %12s %14s %10s %14s\n", "case", "input bytes", "ms per MB in", "x ordinary",
              "zlib ms per MB");
  double ordinary = 0;
  for (const Case& c : cases) {
    const double zlib_ms = zlib_ms_per_input_megabyte(c.name, c.stream, seconds / 4);
    const double ms = ms_per_input_megabyte(c.stream, seconds);
    if (ordinary == 0) ordinary = ms;
    std::printf("%-16s %12zu %14.2f %10.1f %14.2f\n", c.name, c.stream.size(), ms, ms / ordinary,
                zlib_ms);
  }
  return 0;
}
