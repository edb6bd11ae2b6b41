#pragma once
// One 16-sample row of half-sample prediction in a register, by phase.
// Nested HV: average of the two horizontal averages (rounded up twice);
// exact HV: the four-sample rounding in 16-bit lanes.
#include "sse2_util.h"

namespace mve_sse2 {

inline __m128i pred_nested(const uint8_t* p, int stride, int ph) {
  switch (ph) {
    case 0:
      return loadu(p);
    case 1:
      return _mm_avg_epu8(loadu(p), loadu(p + 1));
    case 2:
      return _mm_avg_epu8(loadu(p), loadu(p + stride));
    default:
      return _mm_avg_epu8(_mm_avg_epu8(loadu(p), loadu(p + 1)),
                          _mm_avg_epu8(loadu(p + stride), loadu(p + stride + 1)));
  }
}

inline __m128i pred_exact(const uint8_t* p, int stride, int ph) {
  if (ph != 3) return pred_nested(p, stride, ph);
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  __m128i a = loadu(p), b = loadu(p + 1), c = loadu(p + stride), d = loadu(p + stride + 1);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

// Sum of squared differences of 16 bytes, in four 32-bit lanes.
inline __m128i ssd16(__m128i p, __m128i s) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi8(s, z));
  __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi8(s, z));
  return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}

}  // namespace mve_sse2
