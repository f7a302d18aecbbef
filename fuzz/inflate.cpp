// Fuzz harness: the bytes as a raw deflate stream, the data of the one deflated member of an
// archive built around it, through the launch into the in-memory file service as the program
// runs it; so the stream reaches inflate_member with the module set up as the ZIP walk leaves it.
//
// Checked: what fuzz_support checks (the OutputBuffer's write pointer, the archive's position, the
// memory outside the module's segment, the OutputBuffer and the register block), and zlib as an
// oracle: when zlib decodes the stream to its end, the OutputBuffer holds exactly zlib's bytes
// (its first 300,000). Streams zlib refuses may decode to anything that fits. Every run must
// end (libFuzzer's -timeout).
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "zip/zip_writer.hpp"

namespace {

using ruo::fuzz::Bytes;
using ruo::fuzz::fail;

// One member "m", method 8, whose data is the stream. The CRC-32 and the size are left 0: not
// known, and not what this harness looks at.
Bytes archive_around(const std::uint8_t* stream, std::size_t size) {
  namespace zip = ruo::zip;
  return zip::write_archive(
      {.members = {
           {.name = "m", .method = zip::kDeflated, .stored = Bytes(stream, stream + size)}}});
}

// zlib's decoding of the raw stream: its first `keep` bytes, or nothing when zlib does not reach
// the stream's end.
std::optional<Bytes> zlib_inflate(const std::uint8_t* stream, std::size_t size, std::size_t keep) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) fail("inflateInit2");
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = static_cast<uInt>(size);
  Bytes kept;
  Bytes chunk(1 << 16);
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - z.avail_out;
    const std::size_t take = std::min(produced, keep - kept.size());
    kept.insert(kept.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
    if (status == Z_BUF_ERROR && produced != 0) status = Z_OK;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ruo::fuzz::Program program;
  if (!program.place(archive_around(data, size))) return 0;
  program.launch();

  const auto expected = zlib_inflate(data, size, ruo::host::OutputBuffer::kSize);
  if (!expected) return 0;
  const auto got = program.output();
  if (got.size() != expected->size() || !std::equal(got.begin(), got.end(), expected->begin())) {
    std::size_t first = 0;
    while (first < got.size() && first < expected->size() && got[first] == (*expected)[first])
      ++first;
    fail("decoded %zu bytes where zlib decodes %zu; the first difference at byte %zu", got.size(),
         expected->size(), first);
  }
  return 0;
}
