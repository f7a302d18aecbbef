/* The reference extractors of bench_extract_vs_references: the archive mapped, the central
 * directory walked, each member decompressed (by the program's decompress(), which writes the
 * output as it sees fit), its CRC-32 checked, into DIR/<its name> as a plain file, its folders made
 * as needed (no temporary file, no rename, no modes or times restored). ruo-unzip also places each
 * member under its name in its folders, so that both write the same files. A name that starts
 * with '/' or has a ".." part is refused (the bench's own archives have none).
 *
 *   NAME ARCHIVE -d DIR
 *
 * A program includes this after defining decompress() and crc32_of(). Exit status 0, or 1 with one
 * line on stderr naming the file and the cause. */
#ifndef RUO_BENCH_ZIP_EXTRACT_H
#define RUO_BENCH_ZIP_EXTRACT_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Decompresses `in` (raw deflate) of `out_size` bytes into the open file `fd`, giving the CRC-32
 * of what it wrote; 0 on success. */
static int decompress(const uint8_t* in, size_t in_size, size_t out_size, int fd, uint32_t* crc);
static uint32_t crc32_of(const uint8_t* data, size_t size);

static unsigned get16(const uint8_t* p) {
  return (unsigned)p[0] | (unsigned)p[1] << 8;
}
static uint32_t get32(const uint8_t* p) {
  return (uint32_t)get16(p) | (uint32_t)get16(p + 2) << 16;
}

static int fail(const char* file, const char* cause) {
  fprintf(stderr, "%s: %s\n", file, cause);
  return 1;
}

static int write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) return 1;
    data += n;
    size -= (size_t)n;
  }
  return 0;
}

/* Makes the folders of `path` from its character `from` on (the part below the output folder);
 * the folder of the previous file is remembered, as members of one folder come together. */
static int make_folders(char* path, size_t from) {
  static char last[4096];
  char* end = strrchr(path + from, '/');
  if (!end) return 0;
  const size_t n = (size_t)(end - path);
  if (strlen(last) == n && memcmp(last, path, n) == 0) return 0;
  for (char* p = path + from; (p = strchr(p, '/')) != NULL && p <= end; ++p) {
    *p = '\0';
    const int made = mkdir(path, 0755) == 0 || errno == EEXIST;
    *p = '/';
    if (!made) return 1;
  }
  memcpy(last, path, n);
  last[n] = '\0';
  return 0;
}

/* Whether a member's name may be written below the output folder: not absolute, no ".." part. */
static int safe_name(const char* name, unsigned size) {
  if (size == 0 || name[0] == '/') return 0;
  for (unsigned k = 0; k < size; ++k) {
    const int starts = k == 0 || name[k - 1] == '/';
    if (starts && k + 1 < size && name[k] == '.' && name[k + 1] == '.' &&
        (k + 2 == size || name[k + 2] == '/')) {
      return 0;
    }
  }
  return 1;
}

static uint8_t* map_whole(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return NULL;
  void* p = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  *size = (size_t)st.st_size;
  return p == MAP_FAILED ? NULL : (uint8_t*)p;
}

static int extract_main(int argc, char** argv) {
  if (argc != 4 || strcmp(argv[2], "-d") != 0) {
    fprintf(stderr, "usage: %s ARCHIVE -d DIR\n", argv[0]);
    return 2;
  }
  const char* archive = argv[1];
  const char* dir = argv[3];
  mkdir(dir, 0755);
  size_t size = 0;
  uint8_t* a = map_whole(archive, &size);
  if (!a) return fail(archive, "cannot be read");
  /* The end record: its signature, searched from the end (the comment may follow it). */
  size_t end = size >= 22 ? size - 22 : 0;
  while (size >= 22 && get32(a + end) != 0x06054B50) {
    if (end == 0 || size - end > 22 + 65535) return fail(archive, "no end record");
    --end;
  }
  if (size < 22) return fail(archive, "no end record");
  unsigned entries = get16(a + end + 10);
  size_t at = get32(a + end + 16);
  char path[4096];
  int status = 0;
  for (unsigned i = 0; i < entries; ++i) {
    if (at + 46 > size || get32(a + at) != 0x02014B50) return fail(archive, "bad central entry");
    unsigned method = get16(a + at + 10);
    uint32_t crc = get32(a + at + 16);
    size_t packed = get32(a + at + 20), unpacked = get32(a + at + 24);
    unsigned name_size = get16(a + at + 28);
    size_t local = get32(a + at + 42);
    const char* name = (const char*)a + at + 46;
    at += 46 + name_size + get16(a + at + 30) + get16(a + at + 32);
    if (name_size == 0 || name[name_size - 1] == '/') continue; /* a directory */
    if (local + 30 > size) return fail(archive, "bad local header");
    size_t data = local + 30 + get16(a + local + 26) + get16(a + local + 28);
    if (data + packed > size) return fail(archive, "member data past the end");
    if (!safe_name(name, name_size)) {
      status = fail(archive, "a member's name leaves the output folder");
      continue;
    }
    const int dir_size = snprintf(path, sizeof path, "%s/", dir);
    snprintf(path + dir_size, sizeof path - (size_t)dir_size, "%.*s", (int)name_size, name);
    if (make_folders(path, (size_t)dir_size) != 0) {
      status = fail(path, strerror(errno));
      continue;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      status = fail(path, strerror(errno));
      continue;
    }
    uint32_t got = 0;
    if (method == 0 && packed == unpacked) {
      got = crc32_of(a + data, unpacked);
      if (write_all(fd, a + data, unpacked) != 0) status = fail(path, strerror(errno));
    } else if (method != 8 || decompress(a + data, packed, unpacked, fd, &got) != 0) {
      status = fail(path, "cannot be decompressed or written");
    }
    if (close(fd) != 0) status = fail(path, strerror(errno));
    if (got != crc) status = fail(path, "CRC mismatch");
  }
  munmap(a, size);
  return status;
}

#endif
