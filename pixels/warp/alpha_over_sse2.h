#pragma once
// SSE2 pieces of the "over" rules into a destination with 16-bit alpha
// elements (Q12, one = 4096), shared by the YUY2 and RGBQ members: the new
// elements, the kept share of the old alpha, and the straight quotients.
#include <emmintrin.h>

namespace warp::alpha_sse2 {

inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// 32-bit lanes of 0..65535 as unsigned words (upper half zero).
inline __m128i words(__m128i lanes) {
  const __m128i w = _mm_packs_epi32(_mm_sub_epi32(lanes, _mm_set1_epi32(32768)),
                                    _mm_sub_epi32(lanes, _mm_set1_epi32(32768)));
  return _mm_xor_si128(w, _mm_set1_epi16(-32768));
}
// Two sets of four 32-bit lanes as eight words, limited to 0..65535.
inline __m128i words(__m128i lo, __m128i hi) {
  const __m128i bias = _mm_set1_epi32(32768);
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias)),
                       _mm_set1_epi16(-32768));
}

// Eight alpha elements after drawing alpha a (Q12 words, at most 4096):
// ((4096 − a) A + 2048) / 4096 + a, limited to 65535; where a is below 1 the
// old element stays.
inline __m128i elementsOver(__m128i old, __m128i a) {
  const __m128i ac = _mm_max_epi16(a, _mm_setzero_si128());
  const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(4096), ac);  // 0..4096, with A unsigned
  const __m128i pl = _mm_mullo_epi16(keep, old), ph = _mm_mulhi_epu16(keep, old);
  const __m128i half = _mm_set1_epi32(2048);
  const __m128i lo =
      _mm_add_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), half), 12),
                    _mm_unpacklo_epi16(ac, _mm_setzero_si128()));
  const __m128i hi =
      _mm_add_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), half), 12),
                    _mm_unpackhi_epi16(ac, _mm_setzero_si128()));
  return select(_mm_cmpgt_epi16(a, _mm_setzero_si128()), words(lo, hi), old);
}

// ((4096 − a) A + 2048) >> 12 for four 32-bit lanes of alpha a (1..4096
// where it matters) and elements A (0..65535).
inline __m128i keptAlpha(__m128i a, __m128i A) {
  const __m128i keep = words(_mm_sub_epi32(_mm_set1_epi32(4096), a));
  const __m128i e = words(A);
  const __m128i prod = _mm_unpacklo_epi16(_mm_mullo_epi16(keep, e), _mm_mulhi_epu16(keep, e));
  return _mm_srli_epi32(_mm_add_epi32(prod, _mm_set1_epi32(2048)), 12);
}

// (a × k + b × 4096) / den, truncated, for four 32-bit lanes whose products
// stay far below 2^53: formed in double, exact, and divided there; the
// rounded quotient of such integers never crosses a whole number the true
// one does not reach, so truncating it gives the integer division's result.
inline __m128i mixQuotient(__m128i a, __m128i k, __m128i b, __m128i den) {
  const __m128d s = _mm_set1_pd(4096.0);
  const __m128i ah = _mm_shuffle_epi32(a, 0x0E), kh = _mm_shuffle_epi32(k, 0x0E),
                bh = _mm_shuffle_epi32(b, 0x0E), dh = _mm_shuffle_epi32(den, 0x0E);
  const __m128d n0 = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(a), _mm_cvtepi32_pd(k)),
                                _mm_mul_pd(_mm_cvtepi32_pd(b), s));
  const __m128d n1 = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(ah), _mm_cvtepi32_pd(kh)),
                                _mm_mul_pd(_mm_cvtepi32_pd(bh), s));
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_div_pd(n0, _mm_cvtepi32_pd(den))),
                            _mm_cvttpd_epi32(_mm_div_pd(n1, _mm_cvtepi32_pd(dh))));
}

}  // namespace warp::alpha_sse2
