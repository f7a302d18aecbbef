/* The libdeflate-based reference extractor: libdeflate's whole-buffer decompression of each
 * member. See zip_extract.h. */
#include <libdeflate.h>

#include "zip_extract.h"

static struct libdeflate_decompressor* decompressor;
static uint8_t* buffer;
static size_t buffer_size;

/* Whole members into one buffer that grows to the largest: libdeflate decompresses in one call. */
static int decompress(const uint8_t* in, size_t in_size, size_t out_size, int fd, uint32_t* crc) {
  if (!decompressor) decompressor = libdeflate_alloc_decompressor();
  if (out_size > buffer_size) {
    free(buffer);
    buffer = malloc(out_size);
    buffer_size = buffer ? out_size : 0;
  }
  if (!decompressor || (!buffer && out_size > 0)) return 1;
  if (libdeflate_deflate_decompress(decompressor, in, in_size, buffer, out_size, NULL) !=
      LIBDEFLATE_SUCCESS) {
    return 1;
  }
  *crc = libdeflate_crc32(0, buffer, out_size);
  return write_all(fd, buffer, out_size);
}

static uint32_t crc32_of(const uint8_t* data, size_t size) {
  return libdeflate_crc32(0, data, size);
}

int main(int argc, char** argv) {
  return extract_main(argc, argv);
}
