#pragma once
// The early answers of the fused forward kernels: most blocks of a
// predicted macroblock quantise to nothing, and a bound on the residual
// tells so for most of them without the transform. Everything is inlined
// so the registers stay off the stack.
//
// In both, a level (|c| q + round) >> shift grows with |c| while the sum
// cannot wrap, so when the bound of every position quantises to zero, no
// coefficient keeps a level.
#include <emmintrin.h>

#include <cstdint>

#include "residual/fdct8_pass.h"

#define TQ_INLINE inline __attribute__((always_inline))

namespace tq_fquant_zero {

TQ_INLINE bool all_zero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// Four 4x4 blocks. The core transform is linear with integer weights of
// magnitude at most g(u) g(v) (g = 1 for even, 2 for odd frequencies), so
// coefficient (u, v) of a block is at most g(u) g(v) S in magnitude, S the
// block's sum of absolute residuals; the bound is taken for the largest S
// of the four blocks. Only the DC sums (coefficient 0 is the block's
// plain sum) are left to compute.
//
// r[u] holds row u of the upper two blocks (the left block in lanes 0..3),
// r[4 + u] row u of the lower two (the rows tq_fdct8_pass::load_rows
// gives), residuals of 8-bit samples. Returns true when none of the four
// blocks has a nonzero level; dc[b] is then block b's coefficient 0.
// False says nothing, and dc is left alone.
TQ_INLINE bool area_quantises_to_zero(const __m128i* r, const int32_t* q, const int32_t* round,
                                      int32_t shift, int32_t* dc) {
  const __m128i sh = _mm_cvtsi32_si128(shift);
  const __m128i* rp = reinterpret_cast<const __m128i*>(round);
  const __m128i z = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  const __m128i any =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(r[0], r[1]), _mm_or_si128(r[2], r[3])),
                   _mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7])));
  if (all_zero(any)) {
    // Every coefficient is zero and every level round >> shift.
    const __m128i round_or =
        _mm_or_si128(_mm_or_si128(_mm_loadu_si128(rp), _mm_loadu_si128(rp + 1)),
                     _mm_or_si128(_mm_loadu_si128(rp + 2), _mm_loadu_si128(rp + 3)));
    if (!all_zero(_mm_srl_epi32(round_or, sh))) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dc), z);
    return true;
  }
  const auto level_of = [&](uint64_t bound, int p) {
    return (bound * uint32_t(q[p]) + uint32_t(round[p])) >> shift;
  };
  // Sums of absolute residuals of the four blocks: S of blocks 0..3 in
  // 16-bit lanes 0..3 (at most 16 x 255), then their largest in every
  // lane. The upper two blocks go first: S of either alone is a lower
  // bound of the largest, and on residuals with detail it already shows
  // the bound too large at (1, 1), where it is 4 S.
  __m128i abs_sum[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i* x = r + 4 * h;
    const __m128i a0 = _mm_max_epi16(x[0], _mm_sub_epi16(z, x[0]));
    const __m128i a1 = _mm_max_epi16(x[1], _mm_sub_epi16(z, x[1]));
    const __m128i a2 = _mm_max_epi16(x[2], _mm_sub_epi16(z, x[2]));
    const __m128i a3 = _mm_max_epi16(x[3], _mm_sub_epi16(z, x[3]));
    abs_sum[h] = _mm_madd_epi16(_mm_add_epi16(_mm_add_epi16(a0, a1), _mm_add_epi16(a2, a3)), ones);
    if (h == 0) {
      // Lanes 0 + 1 are the left block's S, lanes 2 + 3 the right one's.
      const __m128i up = _mm_add_epi32(abs_sum[0], _mm_shuffle_epi32(abs_sum[0], 0xB1));
      const uint64_t s_up = uint32_t(_mm_cvtsi128_si32(_mm_max_epi16(up, _mm_srli_si128(up, 8))));
      if (level_of(4 * s_up, 5)) return false;
    }
  }
  const __m128i s = _mm_madd_epi16(_mm_packs_epi32(abs_sum[0], abs_sum[1]), ones);
  __m128i m = _mm_packs_epi32(s, s);
  m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(1, 0, 3, 2)));
  // Most residuals that are not zero are too large for the bound, which
  // the bounds of one position of each weight show at once: (0, 0) with
  // S, (0, 1) with 2 S and (1, 1) with 4 S.
  const uint64_t s_max = uint32_t(_mm_extract_epi16(m, 0));
  if (level_of(s_max, 0) | level_of(2 * s_max, 1) | level_of(4 * s_max, 5)) return false;
  const __m128i rv0 = _mm_loadu_si128(rp), rv1 = _mm_loadu_si128(rp + 1);
  const __m128i rv2 = _mm_loadu_si128(rp + 2), rv3 = _mm_loadu_si128(rp + 3);
  const __m128i round_or = _mm_or_si128(_mm_or_si128(rv0, rv1), _mm_or_si128(rv2, rv3));
  // The bound needs factors of 16 bits and rounding terms below 2^30: the
  // largest product is then below 16320 x 65536 and no sum wraps.
  const __m128i* qp = reinterpret_cast<const __m128i*>(q);
  const __m128i q0 = _mm_loadu_si128(qp), q1 = _mm_loadu_si128(qp + 1);
  const __m128i q2 = _mm_loadu_si128(qp + 2), q3 = _mm_loadu_si128(qp + 3);
  const __m128i q_or = _mm_or_si128(_mm_or_si128(q0, q1), _mm_or_si128(q2, q3));
  if (!all_zero(_mm_or_si128(_mm_srli_epi32(q_or, 16), _mm_srli_epi32(round_or, 30)))) return false;
  // The bound of row u in lanes 0..3 (as g(u) g(v) S, at most 16320), its
  // level from the low 32 bits of the product, formed from 16-bit halves.
  m = _mm_unpacklo_epi64(m, m);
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
  __m128i sum[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i* x = r + 4 * h;
    sum[h] =
        _mm_madd_epi16(_mm_add_epi16(_mm_add_epi16(x[0], x[1]), _mm_add_epi16(x[2], x[3])), ones);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dc),
                   _mm_madd_epi16(_mm_packs_epi32(sum[0], sum[1]), ones));
  return true;
}

// One 4x4 block, by the bound of area_quantises_to_zero: coefficient
// (u, v) is at most g(u) g(v) S in magnitude, S the block's sum of
// absolute residuals. r01 holds rows 0 and 1 of the block (four residuals
// of 8-bit samples each), r23 rows 2 and 3. Returns true when no level of
// the block is nonzero; false says nothing.
TQ_INLINE bool block4x4_quantises_to_zero(__m128i r01, __m128i r23, const int32_t* q,
                                          const int32_t* round, int32_t shift) {
  const __m128i sh = _mm_cvtsi32_si128(shift);
  const __m128i* rp = reinterpret_cast<const __m128i*>(round);
  const __m128i z = _mm_setzero_si128();
  const __m128i rv0 = _mm_loadu_si128(rp), rv1 = _mm_loadu_si128(rp + 1);
  const __m128i rv2 = _mm_loadu_si128(rp + 2), rv3 = _mm_loadu_si128(rp + 3);
  const __m128i round_or = _mm_or_si128(_mm_or_si128(rv0, rv1), _mm_or_si128(rv2, rv3));
  // Without a residual every coefficient is zero and every level
  // round >> shift.
  if (all_zero(_mm_or_si128(r01, r23))) return all_zero(_mm_srl_epi32(round_or, sh));
  const __m128i a = _mm_add_epi16(_mm_max_epi16(r01, _mm_sub_epi16(z, r01)),
                                  _mm_max_epi16(r23, _mm_sub_epi16(z, r23)));
  __m128i s = _mm_madd_epi16(a, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  const uint32_t sum = uint32_t(_mm_cvtsi128_si32(s));  // at most 16 x 255
  // Most residuals that are not zero are too large for the bound, which
  // the bounds of one position of each weight show at once.
  const auto level_of = [&](uint64_t bound, int p) {
    return (bound * uint32_t(q[p]) + uint32_t(round[p])) >> shift;
  };
  if (level_of(sum, 0) | level_of(2 * uint64_t(sum), 1) | level_of(4 * uint64_t(sum), 5))
    return false;
  // As in area_quantises_to_zero: factors of 16 bits and rounding terms
  // below 2^30 keep every sum below 2^31.
  const __m128i* qp = reinterpret_cast<const __m128i*>(q);
  const __m128i q0 = _mm_loadu_si128(qp), q1 = _mm_loadu_si128(qp + 1);
  const __m128i q2 = _mm_loadu_si128(qp + 2), q3 = _mm_loadu_si128(qp + 3);
  const __m128i q_or = _mm_or_si128(_mm_or_si128(q0, q1), _mm_or_si128(q2, q3));
  if (!all_zero(_mm_or_si128(_mm_srli_epi32(q_or, 16), _mm_srli_epi32(round_or, 30)))) return false;
  // The bounds of rows u and u + 1 (u even) in 16-bit lanes 0..3 and 4..7.
  const __m128i b =
      _mm_mullo_epi16(_mm_set1_epi16(int16_t(sum)), _mm_set_epi16(4, 2, 4, 2, 2, 1, 2, 1));
  const auto low16 = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  const __m128i q01 = _mm_packs_epi32(low16(q0), low16(q1));
  const __m128i q23 = _mm_packs_epi32(low16(q2), low16(q3));
  const __m128i lo01 = _mm_mullo_epi16(b, q01), hi01 = _mm_mulhi_epu16(b, q01);
  const __m128i lo23 = _mm_mullo_epi16(b, q23), hi23 = _mm_mulhi_epu16(b, q23);
  const __m128i levels =
      _mm_or_si128(_mm_or_si128(_mm_add_epi32(_mm_unpacklo_epi16(lo01, hi01), rv0),
                                _mm_add_epi32(_mm_unpackhi_epi16(lo01, hi01), rv1)),
                   _mm_or_si128(_mm_add_epi32(_mm_unpacklo_epi16(lo23, hi23), rv2),
                                _mm_add_epi32(_mm_unpackhi_epi16(lo23, hi23), rv3)));
  return all_zero(_mm_srl_epi32(levels, sh));
}

// The OR of 16 vectors, and zeros stored over 16, written out: gcc keeps
// such loops at -O2 (the stores as a string instruction).
TQ_INLINE __m128i or16(const __m128i* p) {
#define TQ_OR2(i) _mm_or_si128(_mm_loadu_si128(p + (i)), _mm_loadu_si128(p + (i) + 1))
  const __m128i a =
      _mm_or_si128(_mm_or_si128(TQ_OR2(0), TQ_OR2(2)), _mm_or_si128(TQ_OR2(4), TQ_OR2(6)));
  const __m128i b =
      _mm_or_si128(_mm_or_si128(TQ_OR2(8), TQ_OR2(10)), _mm_or_si128(TQ_OR2(12), TQ_OR2(14)));
#undef TQ_OR2
  return _mm_or_si128(a, b);
}

TQ_INLINE void store_zero16(void* dst) {
  __m128i* p = static_cast<__m128i*>(dst);
  const __m128i z = _mm_setzero_si128();
  _mm_storeu_si128(p, z);
  _mm_storeu_si128(p + 1, z);
  _mm_storeu_si128(p + 2, z);
  _mm_storeu_si128(p + 3, z);
  _mm_storeu_si128(p + 4, z);
  _mm_storeu_si128(p + 5, z);
  _mm_storeu_si128(p + 6, z);
  _mm_storeu_si128(p + 7, z);
  _mm_storeu_si128(p + 8, z);
  _mm_storeu_si128(p + 9, z);
  _mm_storeu_si128(p + 10, z);
  _mm_storeu_si128(p + 11, z);
  _mm_storeu_si128(p + 12, z);
  _mm_storeu_si128(p + 13, z);
  _mm_storeu_si128(p + 14, z);
  _mm_storeu_si128(p + 15, z);
}

// An 8x8 block. Along one dimension the transform is linear with weights
// of magnitude at most g = 1 (even frequencies) or 3/2 (odd ones), plus
// what its flooring halvings and quarterings lose: at most 11/8 per
// output, and a row pass's loss grows by the column pass's weights
// (summing to at most 8). So coefficient (u, v) is at most
// g(u) g(v) S + 8 x 11/8 + 11/8 < g(u) g(v) S + 13 in magnitude, S the
// block's sum of absolute residuals. The steps below are shared by the
// members that hold the block in registers of either width.

// Without a residual every coefficient is zero and every level
// round >> shift.
TQ_INLINE bool rounds_quantise_to_zero8x8(const int32_t* round, int32_t shift) {
  return all_zero(
      _mm_srl_epi32(or16(reinterpret_cast<const __m128i*>(round)), _mm_cvtsi32_si128(shift)));
}

// The bound of a block whose S is s in every 32-bit lane.
TQ_INLINE bool sum_quantises_to_zero8x8(__m128i s, const int32_t* q, const int32_t* round,
                                        int32_t shift) {
  const __m128i sh = _mm_cvtsi32_si128(shift);
  const __m128i* rp = reinterpret_cast<const __m128i*>(round);
  const __m128i* qp = reinterpret_cast<const __m128i*>(q);
  const __m128i z = _mm_setzero_si128();
  // Most residuals that are not zero are too large for the bound, which
  // the bound of position 0 shows at once (more positions cost more here
  // than they save).
  const uint64_t bound0 = uint32_t(_mm_cvtsi128_si32(s)) + 13u;
  if ((bound0 * uint32_t(q[0]) + uint32_t(round[0])) >> shift) return false;
  // The bounds for weights 1, 3/2 and 9/4, rounded up, in 16-bit lanes
  // (at most 36733, unsigned).
  const __m128i margin = _mm_set1_epi32(13);
  const __m128i b1 = _mm_add_epi32(s, margin);
  const __m128i b15 = _mm_add_epi32(b1, _mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(1)), 1));
  const __m128i b225 =
      _mm_add_epi32(_mm_add_epi32(b1, s), _mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(3)), 2));
  // Rows of even u: (b1, b15) across v; rows of odd u: (b15, b225). The
  // 16-bit patterns come from the low halves of the 32-bit lanes.
  const __m128i even = _mm_or_si128(b1, _mm_slli_epi32(b15, 16));
  const __m128i odd = _mm_or_si128(b15, _mm_slli_epi32(b225, 16));
  // The OR of the sums, and of the rounding terms, has a bit at or above
  // the shift exactly when one of them does. A factor's product is taken
  // from its low 16 bits, which is the factor itself when the OR of all
  // factors fits 16 bits (a factor of 65535, which the quantiser's
  // saturated halves take as 65534, only raises the bound); a rounding
  // term below 2^shift keeps every sum below 36733 x 65535 + 2^shift,
  // which cannot wrap for any shift below 31.
  __m128i levels = z, q_or = z;
#pragma GCC unroll 8
  for (int u = 0; u < 8; ++u) {
    const __m128i b = u & 1 ? odd : even;
    const __m128i q0 = _mm_loadu_si128(qp + 2 * u), q1 = _mm_loadu_si128(qp + 2 * u + 1);
    q_or = _mm_or_si128(q_or, _mm_or_si128(q0, q1));
    const __m128i q16 = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(q0, 16), 16),
                                        _mm_srai_epi32(_mm_slli_epi32(q1, 16), 16));
    const __m128i lo = _mm_mullo_epi16(b, q16), hi = _mm_mulhi_epu16(b, q16);
    const __m128i r0 = _mm_loadu_si128(rp + 2 * u), r1 = _mm_loadu_si128(rp + 2 * u + 1);
    levels = _mm_or_si128(levels, _mm_or_si128(r0, r1));
    levels = _mm_or_si128(levels, _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), r0));
    levels = _mm_or_si128(levels, _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), r1));
  }
  return all_zero(_mm_or_si128(_mm_srli_epi32(q_or, 16), _mm_srl_epi32(levels, sh)));
}

// x[k] is row k of an 8x8 block of residuals of 8-bit samples. Returns
// true when no level of the block is nonzero; false says nothing.
TQ_INLINE bool block_quantises_to_zero(const __m128i* x, const int32_t* q, const int32_t* round,
                                       int32_t shift) {
  const __m128i z = _mm_setzero_si128();
  const __m128i any =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(x[0], x[1]), _mm_or_si128(x[2], x[3])),
                   _mm_or_si128(_mm_or_si128(x[4], x[5]), _mm_or_si128(x[6], x[7])));
  if (all_zero(any)) return rounds_quantise_to_zero8x8(round, shift);
  // S in every 32-bit lane (at most 64 x 255).
  __m128i col = z;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) col = _mm_add_epi16(col, _mm_max_epi16(x[k], _mm_sub_epi16(z, x[k])));
  __m128i s = _mm_madd_epi16(col, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  return sum_quantises_to_zero8x8(s, q, round, shift);
}

}  // namespace tq_fquant_zero
