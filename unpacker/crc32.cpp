#include "unpacker/crc32.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ruo::unpacker {

namespace {
constexpr Crc32Tables kTables = make_crc32_tables();

std::uint32_t update_by_tables(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  while (n >= 8) {
    const std::uint32_t lo = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                    std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
          kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0)
    crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if defined(__x86_64__)

// Folding with carry-less multiplication ("Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ", Intel, 2009), in the bit-reflected domain of this CRC. Four 128-bit lanes are folded
// 64 bytes ahead, then into one, then 16 bytes at a time; a Barrett reduction gives the 32 bits.
// The constants are x^k mod P for the fold distances (k6, k7: 8 x 128 bits; k1, k2: 4 x 128 bits;
// k3, k4: 128 bits; k5: 64 bits), P itself and the Barrett quotient x^64 / P, each bit-reflected.
// Where the processor has 256-bit carry-less multiplication, eight lanes go 128 bytes at a time.
#define RUO_CRC_FOLDING __attribute__((target("pclmul,sse4.1")))

RUO_CRC_FOLDING __m128i load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x (two 64-bit halves) carried 128 bits on by the constants k, plus the next 128 bits.
RUO_CRC_FOLDING __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Four lanes x1 to x4 (x1 the earliest) folded into one, then the rest of `n` bytes (a multiple of
// 16) at `p` folded in 16 bytes at a time, and the 128 bits reduced to the 32 of the register.
RUO_CRC_FOLDING std::uint32_t fold_down(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                        const std::uint8_t* p, std::size_t n) {
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  while (n >= 16) {
    x1 = fold(x1, k3k4, load(p));
    p += 16;
    n -= 16;
  }

  // 128 bits to 64, then to the 32 of the register.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// `n` is at least 64 and a multiple of 16.
RUO_CRC_FOLDING std::uint32_t update_by_folding(std::uint32_t crc, const std::uint8_t* p,
                                                std::size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
    p += 64;
    n -= 64;
  }
  return fold_down(x1, x2, x3, x4, p, n);
}

// The same with 256-bit registers, two lanes each: eight lanes folded 128 bytes ahead (k6, k7:
// 8 x 128 bits), then into four.
#define RUO_CRC_WIDE __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

RUO_CRC_WIDE __m256i load_wide(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

RUO_CRC_WIDE __m256i fold_wide(__m256i x, __m256i k, __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(x, k, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

// `n` is at least 128 and a multiple of 16.
RUO_CRC_WIDE std::uint32_t update_by_wide_folding(std::uint32_t crc, const std::uint8_t* p,
                                                  std::size_t n) {
  const __m256i k6k7 = _mm256_set_epi64x(0x014a7fe880, 0x01e88ef372, 0x014a7fe880, 0x01e88ef372);
  const __m256i k1k2 = _mm256_set_epi64x(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
  __m256i y1 = _mm256_xor_si256(load_wide(p),
                                _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i y2 = load_wide(p + 32);
  __m256i y3 = load_wide(p + 64);
  __m256i y4 = load_wide(p + 96);
  p += 128;
  n -= 128;
  while (n >= 128) {
    y1 = fold_wide(y1, k6k7, load_wide(p));
    y2 = fold_wide(y2, k6k7, load_wide(p + 32));
    y3 = fold_wide(y3, k6k7, load_wide(p + 64));
    y4 = fold_wide(y4, k6k7, load_wide(p + 96));
    p += 128;
    n -= 128;
  }
  y3 = fold_wide(y1, k1k2, y3);
  y4 = fold_wide(y2, k1k2, y4);
  return fold_down(_mm256_castsi256_si128(y3), _mm256_extracti128_si256(y3, 1),
                   _mm256_castsi256_si128(y4), _mm256_extracti128_si256(y4, 1), p, n);
}

bool wide_folding_available() {
  return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
}

#undef RUO_CRC_WIDE

bool folding_available() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#undef RUO_CRC_FOLDING

#endif

}  // namespace

std::uint32_t Crc32::update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
#if defined(__x86_64__)
  constexpr std::size_t kFoldMinimum = 64;
  constexpr std::size_t kWideFoldMinimum = 256;
  if (n >= kFoldMinimum && folding_available()) {
    const std::size_t folded = n & ~std::size_t{15};
    static const bool wide = wide_folding_available();
    crc = n >= kWideFoldMinimum && wide ? update_by_wide_folding(crc, p, folded)
                                        : update_by_folding(crc, p, folded);
    p += folded;
    n -= folded;
  }
#endif
  return update_by_tables(crc, p, n);
}

}  // namespace ruo::unpacker
