#pragma once
// The cheapest-mode choice of the wide intra members from the nine mode
// SADs left in registers: the costs packed into 16-bit lanes (modes 0 to 7;
// mode 8 apart), the penalty added and the modes not allowed lifted out of
// reach, then the least lane and the first lane holding it. This is
// avce_intra_pick, the plain choice, on the same values.
#include <emmintrin.h>

#include <cstdint>

namespace avce_sse2 {

// s[m]: mode m's SAD as _mm_sad_epu8 sums leave it, a partial sum in the
// low 16 bits of each 64-bit half (a block's SAD is at most 16,320, so
// every sum and cost fits a signed 16-bit lane).
inline int32_t pick_mode(const __m128i* s, uint32_t allowed, int32_t predicted, int32_t penalty,
                         int32_t* cost) {
  const __m128i a = _mm_or_si128(_mm_or_si128(s[0], _mm_slli_si128(s[1], 2)),
                                 _mm_or_si128(_mm_slli_si128(s[2], 4), _mm_slli_si128(s[3], 6)));
  const __m128i b = _mm_or_si128(_mm_or_si128(s[4], _mm_slli_si128(s[5], 2)),
                                 _mm_or_si128(_mm_slli_si128(s[6], 4), _mm_slli_si128(s[7], 6)));
  const __m128i sad = _mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
  const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  const __m128i pen = _mm_andnot_si128(_mm_cmpeq_epi16(lanes, _mm_set1_epi16(int16_t(predicted))),
                                       _mm_set1_epi16(int16_t(penalty)));
  const __m128i off =
      _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(int16_t(allowed)), bits), _mm_setzero_si128());
  const __m128i c = _mm_or_si128(_mm_andnot_si128(off, _mm_add_epi16(sad, pen)),
                                 _mm_and_si128(off, _mm_set1_epi16(0x7fff)));
  __m128i m = _mm_min_epi16(c, _mm_shuffle_epi32(c, 0x4E));
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0xB1));
  m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, 0xB1));
  const int32_t least = _mm_cvtsi128_si32(m) & 0xffff;
  const uint32_t at =
      uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(c, _mm_set1_epi16(int16_t(least)))));
  int32_t mode = __builtin_ctz(at) >> 1, best = least;
  const int32_t c8 = _mm_cvtsi128_si32(s[8]) + _mm_cvtsi128_si32(_mm_srli_si128(s[8], 8)) +
                     (predicted == 8 ? 0 : penalty);
  if (((allowed >> 8) & 1) && c8 < best) mode = 8, best = c8;
  *cost = best;
  return mode;
}

}  // namespace avce_sse2
