#pragma once
// The early answer of the fused 4x4 forward kernels: most 8x8 areas of a
// predicted macroblock quantise to nothing, and a bound on the residual
// tells so for most of them without the transform.
//
// The 4x4 core transform is linear with integer weights of magnitude at
// most g(u) g(v) (g = 1 for even, 2 for odd frequencies), so coefficient
// (u, v) of a block is at most g(u) g(v) S in magnitude, S the block's sum
// of absolute residuals. The level (|c| q + round) >> shift grows with |c|
// while the sum cannot wrap, so when the bound of every position
// quantises to zero for the largest S of the four blocks, no block keeps
// a level. Only the DC sums (coefficient 0 is the block's plain sum) are
// left to compute. Everything is inlined so the registers stay off the
// stack.
#include <emmintrin.h>

#include <cstdint>

#include "residual/fdct8_pass.h"

#define TQ_INLINE inline __attribute__((always_inline))

namespace tq_fquant4 {

TQ_INLINE bool all_zero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// r[u] holds row u of the upper two blocks (the left block in lanes 0..3),
// r[4 + u] row u of the lower two (the rows of tq_fdct8_pass::load_rows), residuals of 8-bit
// samples. Returns true when none of the four blocks has a nonzero level; dc[b] is then block b's
// coefficient 0. False says nothing, and dc is left alone.
TQ_INLINE bool area_quantises_to_zero(const __m128i* r, const int32_t* q, const int32_t* round,
                                      __m128i sh, int32_t* dc) {
  const __m128i* rp = reinterpret_cast<const __m128i*>(round);
  const __m128i rv0 = _mm_loadu_si128(rp), rv1 = _mm_loadu_si128(rp + 1);
  const __m128i rv2 = _mm_loadu_si128(rp + 2), rv3 = _mm_loadu_si128(rp + 3);
  const __m128i round_or = _mm_or_si128(_mm_or_si128(rv0, rv1), _mm_or_si128(rv2, rv3));
  const __m128i any =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(r[0], r[1]), _mm_or_si128(r[2], r[3])),
                   _mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7])));
  if (all_zero(any)) {
    // Every coefficient is zero and every level round >> shift.
    if (!all_zero(_mm_srl_epi32(round_or, sh))) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dc), _mm_setzero_si128());
    return true;
  }
  // The bound needs factors of 16 bits and rounding terms below 2^30: the
  // largest product is then below 16320 x 65536 and no sum wraps.
  const __m128i* qp = reinterpret_cast<const __m128i*>(q);
  const __m128i q0 = _mm_loadu_si128(qp), q1 = _mm_loadu_si128(qp + 1);
  const __m128i q2 = _mm_loadu_si128(qp + 2), q3 = _mm_loadu_si128(qp + 3);
  const __m128i q_or = _mm_or_si128(_mm_or_si128(q0, q1), _mm_or_si128(q2, q3));
  if (!all_zero(_mm_or_si128(_mm_srli_epi32(q_or, 16), _mm_srli_epi32(round_or, 30)))) return false;
  // Sums of absolute residuals of the four blocks.
  const __m128i z = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  __m128i abs_sum[2], sum[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i* x = r + 4 * h;
    const __m128i a0 = _mm_max_epi16(x[0], _mm_sub_epi16(z, x[0]));
    const __m128i a1 = _mm_max_epi16(x[1], _mm_sub_epi16(z, x[1]));
    const __m128i a2 = _mm_max_epi16(x[2], _mm_sub_epi16(z, x[2]));
    const __m128i a3 = _mm_max_epi16(x[3], _mm_sub_epi16(z, x[3]));
    abs_sum[h] = _mm_madd_epi16(_mm_add_epi16(_mm_add_epi16(a0, a1), _mm_add_epi16(a2, a3)), ones);
    sum[h] =
        _mm_madd_epi16(_mm_add_epi16(_mm_add_epi16(x[0], x[1]), _mm_add_epi16(x[2], x[3])), ones);
  }
  // S of blocks 0..3 in 16-bit lanes 0..3 (at most 16 x 255), then their
  // largest in every lane.
  const __m128i s = _mm_madd_epi16(_mm_packs_epi32(abs_sum[0], abs_sum[1]), ones);
  __m128i m = _mm_packs_epi32(s, s);
  m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_unpacklo_epi64(m, m);
  // The bound of row u in lanes 0..3 (as g(u) g(v) S, at most 16320), its
  // level from the low 32 bits of the product, formed from 16-bit halves.
  const __m128i gain_even = _mm_set_epi16(2, 1, 2, 1, 2, 1, 2, 1);
  const __m128i b_even = _mm_mullo_epi16(m, gain_even), b_odd = _mm_add_epi16(b_even, b_even);
  const __m128i qv[4] = {q0, q1, q2, q3}, rv[4] = {rv0, rv1, rv2, rv3};
  __m128i levels = z;
  for (int u = 0; u < 4; ++u) {
    const __m128i b = u & 1 ? b_odd : b_even;
    const __m128i q16 = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(qv[u], 16), 16), z);
    const __m128i lo = _mm_mullo_epi16(b, q16), hi = _mm_mulhi_epu16(b, q16);
    levels = _mm_or_si128(levels, _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), rv[u]));
  }
  // The OR of the sums has a bit at or above the shift exactly when one
  // of them does.
  if (!all_zero(_mm_srl_epi32(levels, sh))) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dc),
                   _mm_madd_epi16(_mm_packs_epi32(sum[0], sum[1]), ones));
  return true;
}

}  // namespace tq_fquant4
