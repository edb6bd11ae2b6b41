// SSE2 members: a row of 16 is one register, and one SAD instruction gives
// its left and right halves' sums, so the top eight rows accumulate
// quadrants 0 and 1, the bottom eight 2 and 3.
#include <emmintrin.h>

#include "decision/preanalysis_kernels.h"

namespace {

inline void store_quadrants(__m128i top, __m128i bottom, int32_t sad[4]) {
  sad[0] = _mm_cvtsi128_si32(top);
  sad[1] = _mm_cvtsi128_si32(_mm_srli_si128(top, 8));
  sad[2] = _mm_cvtsi128_si32(bottom);
  sad[3] = _mm_cvtsi128_si32(_mm_srli_si128(bottom, 8));
}

inline __m128i row(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Each step takes a row of the top half and the same row of the bottom.
void quad_sad_16x16(const uint8_t* src, const uint8_t* pred, int32_t sad[4]) {
  __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int32_t y = 0; y < 8; ++y) {
    top = _mm_add_epi64(top, _mm_sad_epu8(row(src + 16 * y), row(pred + 16 * y)));
    bottom = _mm_add_epi64(bottom, _mm_sad_epu8(row(src + 16 * y + 128), row(pred + 16 * y + 128)));
  }
  store_quadrants(top, bottom, sad);
}

void avg2_quad_sad_16x16(uint8_t* dst, const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb,
                         const uint8_t* src, int32_t sad[4]) {
  __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
  const uint8_t *a8 = a + 8 * sa, *b8 = b + 8 * sb;
#pragma GCC unroll 8
  for (int32_t y = 0; y < 8; ++y) {
    const __m128i p = _mm_avg_epu8(row(a), row(b)), q = _mm_avg_epu8(row(a8), row(b8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * y), p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * y + 128), q);
    top = _mm_add_epi64(top, _mm_sad_epu8(row(src + 16 * y), p));
    bottom = _mm_add_epi64(bottom, _mm_sad_epu8(row(src + 16 * y + 128), q));
    a += sa, b += sb, a8 += sa, b8 += sb;
  }
  store_quadrants(top, bottom, sad);
}

void avg_quad_sad_16x16(const uint8_t* a, const uint8_t* b, const uint8_t* src, int32_t sad[4]) {
  __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int32_t i = 0; i < 128; i += 16) {
    top = _mm_add_epi64(top, _mm_sad_epu8(row(src + i), _mm_avg_epu8(row(a + i), row(b + i))));
    bottom = _mm_add_epi64(
        bottom, _mm_sad_epu8(row(src + i + 128), _mm_avg_epu8(row(a + i + 128), row(b + i + 128))));
  }
  store_quadrants(top, bottom, sad);
}

}  // namespace

void avce_pa_kernels_sse2(avce_pa_kernels* k) {
  k->quad_sad_16x16 = quad_sad_16x16;
  k->avg2_quad_sad_16x16 = avg2_quad_sad_16x16;
  k->avg_quad_sad_16x16 = avg_quad_sad_16x16;
}
