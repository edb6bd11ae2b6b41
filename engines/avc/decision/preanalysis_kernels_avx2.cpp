// AVX2 members: two rows a register (the work blocks' rows are 16 bytes
// apart, so they are one load there), whose SAD gives four sums: the left
// and right halves of each row. Four such steps cover a half of the block.
#include <immintrin.h>

#include "decision/preanalysis_kernels.h"

namespace {

__attribute__((target("avx2"))) inline void store_quadrants(__m256i top, __m256i bottom,
                                                            int32_t sad[4]) {
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
  const __m128i b =
      _mm_add_epi64(_mm256_castsi256_si128(bottom), _mm256_extracti128_si256(bottom, 1));
  sad[0] = _mm_cvtsi128_si32(t);
  sad[1] = _mm_cvtsi128_si32(_mm_srli_si128(t, 8));
  sad[2] = _mm_cvtsi128_si32(b);
  sad[3] = _mm_cvtsi128_si32(_mm_srli_si128(b, 8));
}

__attribute__((target("avx2"))) inline __m256i rows(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Rows y and y + 1 of a plane whose rows are `stride` apart.
__attribute__((target("avx2"))) inline __m256i rows(const uint8_t* p, int32_t stride) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

// Each step takes two rows of the top half and the same two of the bottom.
__attribute__((target("avx2"))) void quad_sad_16x16(const uint8_t* src, const uint8_t* pred,
                                                    int32_t sad[4]) {
  __m256i top = _mm256_setzero_si256(), bottom = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int32_t y = 0; y < 8; y += 2) {
    top = _mm256_add_epi64(top, _mm256_sad_epu8(rows(src + 16 * y), rows(pred + 16 * y)));
    bottom = _mm256_add_epi64(bottom,
                              _mm256_sad_epu8(rows(src + 16 * y + 128), rows(pred + 16 * y + 128)));
  }
  store_quadrants(top, bottom, sad);
}

__attribute__((target("avx2"))) void avg2_quad_sad_16x16(uint8_t* dst, const uint8_t* a, int32_t sa,
                                                         const uint8_t* b, int32_t sb,
                                                         const uint8_t* src, int32_t sad[4]) {
  __m256i top = _mm256_setzero_si256(), bottom = _mm256_setzero_si256();
  const uint8_t *a8 = a + 8 * sa, *b8 = b + 8 * sb;
#pragma GCC unroll 4
  for (int32_t y = 0; y < 8; y += 2) {
    const __m256i p = _mm256_avg_epu8(rows(a, sa), rows(b, sb));
    const __m256i q = _mm256_avg_epu8(rows(a8, sa), rows(b8, sb));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * y), p);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * y + 128), q);
    top = _mm256_add_epi64(top, _mm256_sad_epu8(rows(src + 16 * y), p));
    bottom = _mm256_add_epi64(bottom, _mm256_sad_epu8(rows(src + 16 * y + 128), q));
    a += 2 * sa, b += 2 * sb, a8 += 2 * sa, b8 += 2 * sb;
  }
  store_quadrants(top, bottom, sad);
}

__attribute__((target("avx2"))) void avg_quad_sad_16x16(const uint8_t* a, const uint8_t* b,
                                                        const uint8_t* src, int32_t sad[4]) {
  __m256i top = _mm256_setzero_si256(), bottom = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int32_t i = 0; i < 128; i += 32) {
    top = _mm256_add_epi64(
        top, _mm256_sad_epu8(rows(src + i), _mm256_avg_epu8(rows(a + i), rows(b + i))));
    bottom = _mm256_add_epi64(
        bottom, _mm256_sad_epu8(rows(src + i + 128),
                                _mm256_avg_epu8(rows(a + i + 128), rows(b + i + 128))));
  }
  store_quadrants(top, bottom, sad);
}

}  // namespace

void avce_pa_kernels_avx2(avce_pa_kernels* k) {
  k->quad_sad_16x16 = quad_sad_16x16;
  k->avg2_quad_sad_16x16 = avg2_quad_sad_16x16;
  k->avg_quad_sad_16x16 = avg_quad_sad_16x16;
}
