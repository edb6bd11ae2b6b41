// The AVX2 member of the H.263 inverse quantiser, sixteen coefficients at a
// time in 16-bit lanes, equal to the plain member bit for bit.
#include <immintrin.h>

#include <cstdint>

#include "mpeg4/v4d_routines.h"

// q (2|l| + 1) - even is formed in 16 bits: a magnitude term t past
// tmax = hi / q + 2 gives a product beyond hi + q, which the final limit
// turns into hi (or -hi - 1) just as it does the exact product, so t is
// capped there first. That keeps every product within hi + 2q, a 16-bit
// value while hi + 2q stays below 2^15; other limits take the SSE2 member.
__attribute__((target("avx2"))) void v4d_dequant_h263_avx2(int16_t* block, int q, int hi) {
  if (q < 1 || hi < 0 || int64_t(hi) + 2 * int64_t(q) > 32767)
    return v4d_dequant_h263_sse2(block, q, hi);
  const __m256i vq = _mm256_set1_epi16(int16_t(q));
  const __m256i even = _mm256_set1_epi16((q & 1) ? 0 : 1);
  const __m256i tmax = _mm256_set1_epi16(int16_t(hi / q + 2));
  const __m256i top = _mm256_set1_epi16(int16_t(hi)), bottom = _mm256_set1_epi16(int16_t(-hi - 1));
  const __m256i one = _mm256_set1_epi16(1);
  for (int i = 0; i < 64; i += 16) {
    __m256i* p = reinterpret_cast<__m256i*>(block + i);
    const __m256i level = _mm256_loadu_si256(p);
    if (_mm256_testz_si256(level, level)) continue;  // zeros stay zero
    const __m256i l = _mm256_max_epi16(_mm256_min_epi16(level, _mm256_set1_epi16(2047)),
                                       _mm256_set1_epi16(-2048));
    const __m256i mag = _mm256_abs_epi16(l);
    const __m256i t = _mm256_min_epi16(_mm256_or_si256(_mm256_slli_epi16(mag, 1), one), tmax);
    const __m256i m = _mm256_sub_epi16(_mm256_mullo_epi16(t, vq), even);
    // The level's sign, and zero where the level is zero.
    const __m256i v = _mm256_sign_epi16(m, level);
    _mm256_storeu_si256(p, _mm256_max_epi16(_mm256_min_epi16(v, top), bottom));
  }
}
