// Full-sample block matching, AVX2 members for 16-wide blocks. The single
// SAD takes two rows to a register; the window search compares two
// neighbouring positions at once (the reference row at x and at x + 1 in
// the two halves, the current row in both), in raster order with the
// first of equal SADs kept, as the lower levels do. A window of odd width
// takes its last column one position at a time, so no load reaches past
// what the lower levels read.
#include <immintrin.h>

#include "mve_members.h"

namespace {

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.

__attribute__((target("avx2"))) inline __m256i rows2(const uint8_t* p, int stride) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

__attribute__((target("avx2"))) inline __m256i pair(const uint8_t* p) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), 1);
}

__attribute__((target("avx2"))) inline int total(__m256i v) {
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

template <int Rows>
__attribute__((target("avx2"))) int sad_full(const uint8_t* a, const uint8_t* b, int stride) {
  __m256i acc = _mm256_setzero_si256();
  for (int r = 0; r < Rows; r += 2)
    acc = _mm256_add_epi32(
        acc, _mm256_sad_epu8(rows2(a + r * stride, stride), rows2(b + r * stride, stride)));
  return total(acc);
}

template <int Rows>
__attribute__((target("avx2"))) int search_full(const uint8_t* ref, const uint8_t* cur, int x0,
                                                int y0, int x1, int y1, int pitch, int32_t out[2]) {
  __m256i c[Rows];
  for (int r = 0; r < Rows; ++r)
    c[r] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + r * pitch)));
  int best = 65536, bx = 0, by = 0;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* p = ref + (y - y0) * pitch;
    int x = x0;
    for (; x < x1; x += 2) {
      __m256i acc = _mm256_setzero_si256();
      for (int r = 0; r < Rows; ++r)
        acc = _mm256_add_epi32(acc, _mm256_sad_epu8(pair(p + (x - x0) + r * pitch), c[r]));
      const __m128i lo = _mm256_castsi256_si128(acc), hi = _mm256_extracti128_si256(acc, 1);
      const int s0 = _mm_cvtsi128_si32(lo) + _mm_cvtsi128_si32(_mm_srli_si128(lo, 8));
      const int s1 = _mm_cvtsi128_si32(hi) + _mm_cvtsi128_si32(_mm_srli_si128(hi, 8));
      if (s0 < best) best = s0, bx = x, by = y;
      if (s1 < best) best = s1, bx = x + 1, by = y;
    }
    if (x == x1) {
      __m128i acc = _mm_setzero_si128();
      for (int r = 0; r < Rows; ++r)
        acc = _mm_add_epi32(
            acc, _mm_sad_epu8(
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (x - x0) + r * pitch)),
                     _mm256_castsi256_si128(c[r])));
      const int s = _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
      if (s < best) best = s, bx = x, by = y;
    }
  }
  out[0] = 2 * bx;
  out[1] = 2 * by;
  return best;
}

}  // namespace

void mve_select_full_search_avx2(mve_routines* t) {
  t->sad_16x16 = sad_full<16>;
  t->sad_16x8 = sad_full<8>;
  t->search_16x16 = search_full<16>;
  t->search_16x8 = search_full<8>;
}
