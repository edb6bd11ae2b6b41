#pragma once
// The un-matting of four pixels at a time: their factors from one packed
// single-precision division, and the channels scaled by them.
#include <emmintrin.h>

namespace colour {

// Four alphas 0..255 in 32-bit lanes -> their factors 255 x 256 / A rounded
// to nearest (alpha 0 read as 255), in 32-bit lanes. The float quotient is
// within a few units in its last place, and every exact quotient lies at
// least 1 / 510 from a rounding boundary, so truncating q + 0.5 gives the
// integer factor in any rounding mode.
inline __m128i unmatFactors(__m128i alpha) {
  const __m128i zero = _mm_cmpeq_epi32(alpha, _mm_setzero_si128());
  const __m128i a = _mm_or_si128(alpha, _mm_and_si128(zero, _mm_set1_epi32(255)));
  const __m128 q = _mm_div_ps(_mm_set1_ps(65280.0f), _mm_cvtepi32_ps(a));
  return _mm_cvttps_epi32(_mm_add_ps(q, _mm_set1_ps(0.5f)));
}

// min(255, (C x F + 128) >> 8) for the eight 16-bit channel words c (two
// pixels) by their words of factors f (each pixel's factor at its four words).
inline __m128i unmatWords(__m128i c, __m128i f) {
  const __m128i lo = _mm_mullo_epi16(c, f), hi = _mm_mulhi_epu16(c, f);
  const __m128i round = _mm_set1_epi32(128);
  const __m128i p0 = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 8);
  const __m128i p1 = _mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 8);
  // Up to 65280: the signed pack keeps it above 255, the byte pack later saturates.
  return _mm_packs_epi32(p0, p1);
}

// Four 4-byte pixels with their alphas (32-bit lanes, 0..255) un-matted over
// black: each colour byte scaled by its pixel's factor and saturated. The
// alpha byte comes out scaled too; callers take alpha from the source.
inline __m128i unmatBlackPixels(__m128i px, __m128i alpha) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i f = unmatFactors(alpha);
  // Factors up to 65280 as unsigned words: each lane's low word, spread to
  // the four words of its pixel.
  const __m128i fw = _mm_shufflelo_epi16(_mm_shufflehi_epi16(f, 0xA0), 0xA0);  // f0 f0 f1 f1 ..
  const __m128i f01 = _mm_unpacklo_epi32(fw, fw), f23 = _mm_unpackhi_epi32(fw, fw);
  return _mm_packus_epi16(unmatWords(_mm_unpacklo_epi8(px, zero), f01),
                          unmatWords(_mm_unpackhi_epi8(px, zero), f23));
}

}  // namespace colour
