// SSE2 members of the analysis family, on sums of absolute differences.
#include <emmintrin.h>

#include "input/input_kernels.h"

namespace {

inline __m128i load(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// Sums of the two 8-byte halves of |a - b| in lanes 0 and 4 of 16 bits.
inline __m128i sad(__m128i a, __m128i b) { return _mm_sad_epu8(a, b); }

}  // namespace

void avce_mb_activity_sse2(uint16_t out[8], const uint8_t* block, int32_t pitch) {
  // The row against itself moved by one byte, with bytes 7 and 15 kept so
  // that no pair crosses the two halves or leaves the block.
  const __m128i keep = _mm_set_epi8(-1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0);
  __m128i rows[16];
  for (int r = 0; r < 16; ++r) rows[r] = load(block + r * pitch);
  // The row loop is unrolled so that the four sums stay in registers.
  __m128i w[4];
  for (__m128i& v : w) v = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int r = 0; r < 16; ++r) {
    const __m128i v = rows[r];
    const __m128i moved =
        _mm_or_si128(_mm_andnot_si128(keep, _mm_srli_si128(v, 1)), _mm_and_si128(keep, v));
    const __m128i h = sad(v, moved);
    w[r / 8] = _mm_add_epi32(w[r / 8], h);
    w[2 + (r & 1)] = _mm_add_epi32(w[2 + (r & 1)], h);
    if (r % 8 != 7) w[r / 8] = _mm_add_epi32(w[r / 8], sad(v, rows[r + 1]));
    if (r < 14) w[2 + (r & 1)] = _mm_add_epi32(w[2 + (r & 1)], sad(v, rows[r + 2]));
  }
  for (int k = 0; k < 4; ++k) {
    out[k] = uint16_t(_mm_cvtsi128_si32(w[k]));
    out[4 + k] = uint16_t(_mm_extract_epi16(w[k], 4));
  }
}

uint32_t avce_sad_block_sse2(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp,
                             int32_t width, int32_t rows) {
  __m128i acc = _mm_setzero_si128();
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* ra = a + y * ap;
    const uint8_t* rb = b + y * bp;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16)
      acc = _mm_add_epi64(acc, sad(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + x)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + x))));
    for (; x < width; x += 8)
      acc = _mm_add_epi64(acc, sad(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ra + x)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rb + x))));
  }
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_srli_si128(acc, 8))));
}
