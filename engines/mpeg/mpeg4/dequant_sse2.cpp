// The SSE2 member of the H.263 inverse quantiser: the plain member's
// arithmetic on eight coefficients at a time, equal to it bit for bit.
#include <emmintrin.h>

#include <cstdint>

#include "mpeg4/v4d_routines.h"

void v4d_dequant_h263_sse2(int16_t* block, int q, int hi) {
  // Limits past 16 bits wrap in the plain member's narrowing; such sample
  // depths, and quantisers no stream carries, take the plain member.
  if (hi > 32767 || q < 0 || q > 2047) return v4d_dequant_h263_plain(block, q, hi);
  const __m128i vq = _mm_set1_epi16(int16_t(q));
  const __m128i even = _mm_set1_epi32((q & 1) ? 0 : 1);
  const __m128i top = _mm_set1_epi16(int16_t(hi)), bottom = _mm_set1_epi16(int16_t(-hi - 1));
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(block + i);
    const __m128i level = _mm_loadu_si128(p);
    const __m128i zeros = _mm_cmpeq_epi16(level, zero);
    if (_mm_movemask_epi8(zeros) == 0xFFFF) continue;  // zeros stay zero
    const __m128i l =
        _mm_max_epi16(_mm_min_epi16(level, _mm_set1_epi16(2047)), _mm_set1_epi16(-2048));
    const __m128i mag = _mm_max_epi16(l, _mm_sub_epi16(zero, l));
    const __m128i t = _mm_add_epi16(_mm_add_epi16(mag, mag), _mm_set1_epi16(1));
    const __m128i plo = _mm_mullo_epi16(t, vq), phi = _mm_mulhi_epi16(t, vq);
    __m128i m0 = _mm_sub_epi32(_mm_unpacklo_epi16(plo, phi), even);
    __m128i m1 = _mm_sub_epi32(_mm_unpackhi_epi16(plo, phi), even);
    const __m128i s0 = _mm_srai_epi32(_mm_unpacklo_epi16(l, l), 31);
    const __m128i s1 = _mm_srai_epi32(_mm_unpackhi_epi16(l, l), 31);
    m0 = _mm_sub_epi32(_mm_xor_si128(m0, s0), s0);
    m1 = _mm_sub_epi32(_mm_xor_si128(m1, s1), s1);
    __m128i v = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(m0, m1), top), bottom);
    v = _mm_andnot_si128(zeros, v);
    _mm_storeu_si128(p, v);
  }
}
