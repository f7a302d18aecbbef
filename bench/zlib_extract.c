/* The zlib-based reference extractor: zlib's inflate, written in pieces. See zip_extract.h. */
#include <zlib.h>

#include "zip_extract.h"

/* In pieces of 256 KB, each written as it is full: the usual shape of a zlib-based tool. */
static int decompress(const uint8_t* in, size_t in_size, size_t out_size, int fd, uint32_t* crc) {
  static uint8_t piece[256 << 10];
  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return 1;
  z.next_in = (Bytef*)in;
  z.avail_in = (uInt)in_size;
  uLong c = crc32(0, NULL, 0);
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    r = inflate(&z, Z_NO_FLUSH);
    const size_t n = sizeof piece - z.avail_out;
    c = crc32(c, piece, (uInt)n);
    if (write_all(fd, piece, n) != 0) r = Z_ERRNO;
    if (r == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  *crc = (uint32_t)c;
  return r == Z_STREAM_END && z.total_out == out_size ? 0 : 1;
}

static uint32_t crc32_of(const uint8_t* data, size_t size) {
  return (uint32_t)crc32(0, data, (uInt)size);
}

int main(int argc, char** argv) {
  return extract_main(argc, argv);
}
