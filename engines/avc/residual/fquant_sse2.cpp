// SSE2 member of the fused forward kernel of four 4x4 blocks. Two blocks
// side by side go through each pass together in 16-bit lanes: for
// residuals of 8-bit samples no coefficient leaves 16 bits (at most
// 36 x 255). The quantiser forms the low 32 bits of |c| q from 16-bit
// products of q's halves, as |c| has 15 bits at most. Areas that a bound
// on their residual shows to quantise to nothing return before the
// transform (residual/fquant_zero.h).
#include <emmintrin.h>

#include "residual/fquant_zero.h"
#include "residual/tq_kernels.h"

namespace {

#define TQ_INLINE inline __attribute__((always_inline))

// Four registers of two 4x4 blocks (lanes 0..3 the left block, 4..7 the
// right one) transposed within each block.
TQ_INLINE void transpose_pair(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi16(r0, r1), t3 = _mm_unpackhi_epi16(r2, r3);
  const __m128i a01 = _mm_unpacklo_epi32(t0, t1), a23 = _mm_unpackhi_epi32(t0, t1);
  const __m128i b01 = _mm_unpacklo_epi32(t2, t3), b23 = _mm_unpackhi_epi32(t2, t3);
  r0 = _mm_unpacklo_epi64(a01, b01);
  r1 = _mm_unpackhi_epi64(a01, b01);
  r2 = _mm_unpacklo_epi64(a23, b23);
  r3 = _mm_unpackhi_epi64(a23, b23);
}

// The 4x4 transform's butterfly over four registers, 16-bit lanes.
TQ_INLINE void fdct4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i s03 = _mm_add_epi16(x0, x3), d03 = _mm_sub_epi16(x0, x3);
  const __m128i s12 = _mm_add_epi16(x1, x2), d12 = _mm_sub_epi16(x1, x2);
  x0 = _mm_add_epi16(s03, s12);
  x1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
  x2 = _mm_sub_epi16(s03, s12);
  x3 = _mm_sub_epi16(_mm_sub_epi16(d03, d12), d12);
}

// The low or the high 16 bits of four 32-bit lanes, twice over.
TQ_INLINE __m128i low_halves(__m128i v) {
  const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
  return _mm_packs_epi32(l, l);
}
TQ_INLINE __m128i high_halves(__m128i v) {
  const __m128i h = _mm_srai_epi32(v, 16);
  return _mm_packs_epi32(h, h);
}

struct quant_row_env {
  __m128i sh, pv, eight;
};

// Row u of both blocks of a pair (coefficients o in 16-bit lanes): the
// magnitudes of its levels go to la and lb, its signs (16-bit) to s16.
// Without Wide every factor has 16 bits and q_hi is not read.
template <bool Wide>
TQ_INLINE void quant_row(const quant_row_env& e, __m128i o, __m128i q_lo, __m128i q_hi,
                         const int32_t* round, __m128i& s16, __m128i& la, __m128i& lb) {
  s16 = _mm_srai_epi16(o, 15);
  const __m128i a = _mm_sub_epi16(_mm_xor_si128(o, s16), s16);
  const __m128i lo = _mm_mullo_epi16(a, q_lo);
  __m128i hi = _mm_mulhi_epu16(a, q_lo);
  if constexpr (Wide) hi = _mm_add_epi16(hi, _mm_mullo_epi16(a, q_hi));
  const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round));
  la = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), rv), e.sh);
  lb = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), rv), e.sh);
}

// One row of a block with a level: signed levels and the scaled
// reconstruction stored; s the row's signs in 32-bit lanes.
TQ_INLINE void emit_row(const quant_row_env& e, __m128i l, __m128i s, const int32_t* d,
                        int32_t* level, int32_t* coef) {
  const __m128i v = _mm_sub_epi32(_mm_xor_si128(l, s), s);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(level), v);
  const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i m = _mm_sll_epi32(_mm_madd_epi16(v, dv), e.pv);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coef), _mm_srai_epi32(_mm_add_epi32(m, e.eight), 4));
}

// The same for a row of signed levels.
TQ_INLINE void emit_row16(const quant_row_env& e, __m128i v, const int32_t* d, int32_t* level,
                          int32_t* coef) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(level), v);
  const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i m = _mm_sll_epi32(_mm_madd_epi16(v, dv), e.pv);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coef), _mm_srai_epi32(_mm_add_epi32(m, e.eight), 4));
}

// Bit 0 when the block has a nonzero level, bit 4 when one at positions
// 1..15; row0 and rest are the magnitudes of its first row and the OR of
// the others.
TQ_INLINE uint32_t block_bits(__m128i row0, __m128i rest) {
  const __m128i z = _mm_setzero_si128();
  const __m128i not_first = _mm_set_epi32(-1, -1, -1, 0);
  const __m128i ac = _mm_or_si128(rest, _mm_and_si128(row0, not_first));
  const __m128i all = _mm_or_si128(rest, row0);
  return (_mm_movemask_epi8(_mm_cmpeq_epi32(all, z)) != 0xFFFF ? 1u : 0u) |
         (_mm_movemask_epi8(_mm_cmpeq_epi32(ac, z)) != 0xFFFF ? 16u : 0u);
}

// Both passes and the quantiser of an area the zero answer left open.
template <bool Wide>
TQ_INLINE uint32_t transform_quantise(const __m128i* rows, int32_t* coef, int32_t* level,
                                      int32_t* dc, const __m128i* qv, const int32_t* round,
                                      int32_t shift, const int32_t* d, int32_t per) {
  quant_row_env e;
  e.sh = _mm_cvtsi32_si128(shift);
  e.pv = _mm_cvtsi32_si128(per);
  e.eight = _mm_set1_epi32(8);
  const __m128i ql0 = low_halves(qv[0]), ql1 = low_halves(qv[1]), ql2 = low_halves(qv[2]),
                ql3 = low_halves(qv[3]);
  __m128i qh0 = ql0, qh1 = ql1, qh2 = ql2, qh3 = ql3;  // not read without Wide
  if constexpr (Wide) {
    qh0 = high_halves(qv[0]);
    qh1 = high_halves(qv[1]);
    qh2 = high_halves(qv[2]);
    qh3 = high_halves(qv[3]);
  }
  uint32_t mask = 0;
  for (int h = 0; h < 2; ++h) {
    __m128i x0 = rows[4 * h], x1 = rows[4 * h + 1], x2 = rows[4 * h + 2], x3 = rows[4 * h + 3];
    transpose_pair(x0, x1, x2, x3);  // columns of each block
    fdct4(x0, x1, x2, x3);
    transpose_pair(x0, x1, x2, x3);  // rows after the row pass
    fdct4(x0, x1, x2, x3);
    dc[2 * h] = int16_t(_mm_extract_epi16(x0, 0));
    dc[2 * h + 1] = int16_t(_mm_extract_epi16(x0, 4));
    __m128i s[4], a[4], b[4];
    quant_row<Wide>(e, x0, ql0, qh0, round, s[0], a[0], b[0]);
    quant_row<Wide>(e, x1, ql1, qh1, round + 4, s[1], a[1], b[1]);
    quant_row<Wide>(e, x2, ql2, qh2, round + 8, s[2], a[2], b[2]);
    quant_row<Wide>(e, x3, ql3, qh3, round + 12, s[3], a[3], b[3]);
    const uint32_t bits_a = block_bits(a[0], _mm_or_si128(_mm_or_si128(a[1], a[2]), a[3]));
    const uint32_t bits_b = block_bits(b[0], _mm_or_si128(_mm_or_si128(b[1], b[2]), b[3]));
    mask |= (bits_a << (2 * h)) | (bits_b << (2 * h + 1));
    // Most blocks quantise to nothing; their outputs are not needed.
    if (bits_a) {
      int32_t* l = level + 32 * h;
      int32_t* c = coef + 32 * h;
      for (int u = 0; u < 4; ++u)
        emit_row(e, a[u], _mm_unpacklo_epi16(s[u], s[u]), d + 4 * u, l + 4 * u, c + 4 * u);
    }
    if (bits_b) {
      int32_t* l = level + 32 * h + 16;
      int32_t* c = coef + 32 * h + 16;
      for (int u = 0; u < 4; ++u)
        emit_row(e, b[u], _mm_unpackhi_epi16(s[u], s[u]), d + 4 * u, l + 4 * u, c + 4 * u);
    }
  }
  return mask;
}

// The same in 16-bit lanes throughout, for factors of 16 bits, a shift
// of at least 16 and rounding terms below 2^30: a level is then
// (|c| q + round) >> shift with |c| q + round below 2^31 (|c| at most
// 9180), so it has 15 bits and the sum's high half, taken from the
// product's halves and the term's with the carry of the low halves, holds
// all its bits that count. Each row of both blocks stays one register of
// signed levels, which the two registers of 32-bit magnitudes and the
// signs of the other form spill from.
// The quantiser's 16-bit rows of the path below: the factors' and the
// rounding terms' low halves, the terms' high halves with the carry's 1
// in (the compare below takes it off again where the low halves do not
// carry).
struct rows16 {
  __m128i ql[4], rl[4], rh[4];
};

TQ_INLINE void make_rows16(const __m128i* qv, const __m128i* rv, rows16& t) {
  const __m128i one = _mm_set1_epi16(1);
#pragma GCC unroll 4
  for (int u = 0; u < 4; ++u) {
    t.ql[u] = low_halves(qv[u]);
    t.rl[u] = low_halves(rv[u]);
    t.rh[u] = _mm_add_epi16(high_halves(rv[u]), one);
  }
}

TQ_INLINE uint32_t quantise16(const __m128i* rows, int32_t* coef, int32_t* level, int32_t* dc,
                              const rows16& t, __m128i sh, const int32_t* d, int32_t per) {
  quant_row_env e;
  e.pv = _mm_cvtsi32_si128(per);
  e.eight = _mm_set1_epi32(8);
  const __m128i *ql = t.ql, *rl = t.rl, *rh = t.rh;
  // Positions 1..15 of both blocks.
  const __m128i not_first = _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
  uint32_t mask = 0;
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    __m128i x[4] = {rows[4 * h], rows[4 * h + 1], rows[4 * h + 2], rows[4 * h + 3]};
    transpose_pair(x[0], x[1], x[2], x[3]);  // columns of each block
    fdct4(x[0], x[1], x[2], x[3]);
    transpose_pair(x[0], x[1], x[2], x[3]);  // rows after the row pass
    fdct4(x[0], x[1], x[2], x[3]);
    dc[2 * h] = int16_t(_mm_extract_epi16(x[0], 0));
    dc[2 * h + 1] = int16_t(_mm_extract_epi16(x[0], 4));
    __m128i l[4];
#pragma GCC unroll 4
    for (int u = 0; u < 4; ++u) {
      const __m128i s16 = _mm_srai_epi16(x[u], 15);
      const __m128i a = _mm_sub_epi16(_mm_xor_si128(x[u], s16), s16);
      const __m128i lo = _mm_mullo_epi16(a, ql[u]), hi = _mm_mulhi_epu16(a, ql[u]);
      // No carry exactly when the saturated sum of the low halves equals
      // the wrapped one: the compare gives -1 there.
      const __m128i no_carry = _mm_cmpeq_epi16(_mm_adds_epu16(lo, rl[u]), _mm_add_epi16(lo, rl[u]));
      const __m128i t = _mm_add_epi16(_mm_add_epi16(hi, rh[u]), no_carry);
      const __m128i m = _mm_srl_epi16(t, sh);
      l[u] = _mm_sub_epi16(_mm_xor_si128(m, s16), s16);
    }
    const __m128i rest = _mm_or_si128(_mm_or_si128(l[1], l[2]), l[3]);
    const __m128i z = _mm_setzero_si128();
    const uint32_t all = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(rest, l[0]), z)));
    const uint32_t ac = ~uint32_t(
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(rest, _mm_and_si128(l[0], not_first)), z)));
    const uint32_t bits_a = ((all & 0xFF) ? 1u : 0u) | ((ac & 0xFF) ? 16u : 0u);
    const uint32_t bits_b = ((all & 0xFF00) ? 1u : 0u) | ((ac & 0xFF00) ? 16u : 0u);
    mask |= (bits_a << (2 * h)) | (bits_b << (2 * h + 1));
    // Most blocks quantise to nothing; their outputs are not needed.
    if (bits_a) {
      int32_t* lp = level + 32 * h;
      int32_t* cp = coef + 32 * h;
#pragma GCC unroll 4
      for (int u = 0; u < 4; ++u)
        emit_row16(e, _mm_srai_epi32(_mm_unpacklo_epi16(l[u], l[u]), 16), d + 4 * u, lp + 4 * u,
                   cp + 4 * u);
    }
    if (bits_b) {
      int32_t* lp = level + 32 * h + 16;
      int32_t* cp = coef + 32 * h + 16;
#pragma GCC unroll 4
      for (int u = 0; u < 4; ++u)
        emit_row16(e, _mm_srai_epi32(_mm_unpackhi_epi16(l[u], l[u]), 16), d + 4 * u, lp + 4 * u,
                   cp + 4 * u);
    }
  }
  return mask;
}

// The same in 16-bit lanes throughout, for factors of 16 bits, a shift
// of at least 16 and rounding terms below 2^30: a level is then
// (|c| q + round) >> shift with |c| q + round below 2^31 (|c| at most
// 9180), so it has 15 bits and the sum's high half, taken from the
// product's halves and the term's with the carry of the low halves, holds
// all its bits that count. Each row of both blocks stays one register of
// signed levels, which the two registers of 32-bit magnitudes and the
// signs of the other form spill from.
TQ_INLINE uint32_t transform_quantise16(const __m128i* rows, int32_t* coef, int32_t* level,
                                        int32_t* dc, const __m128i* qv, const __m128i* rv,
                                        int32_t shift, const int32_t* d, int32_t per) {
  rows16 t;
  make_rows16(qv, rv, t);
  return quantise16(rows, coef, level, dc, t, _mm_cvtsi32_si128(shift - 16), d, per);
}

// Whether the 16-bit path holds: factors of 16 bits, a shift of at least
// 16 and rounding terms below 2^30.
TQ_INLINE bool fits16(const __m128i* qv, const __m128i* rv, int32_t shift) {
  const __m128i q_or = _mm_or_si128(_mm_or_si128(qv[0], qv[1]), _mm_or_si128(qv[2], qv[3]));
  const __m128i r_or = _mm_or_si128(_mm_or_si128(rv[0], rv[1]), _mm_or_si128(rv[2], rv[3]));
  return shift >= 16 &&
         tq_fquant_zero::all_zero(_mm_or_si128(_mm_srli_epi32(q_or, 16), _mm_srli_epi32(r_or, 30)));
}

}  // namespace

uint32_t tq_fquant4x4x16_sse2(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                              const int32_t* q, const int32_t* round, int32_t shift,
                              const int32_t* d, int32_t per) {
  const __m128i* qp = reinterpret_cast<const __m128i*>(q);
  const __m128i* rp = reinterpret_cast<const __m128i*>(round);
  const __m128i qv[4] = {_mm_loadu_si128(qp), _mm_loadu_si128(qp + 1), _mm_loadu_si128(qp + 2),
                         _mm_loadu_si128(qp + 3)};
  const __m128i rv[4] = {_mm_loadu_si128(rp), _mm_loadu_si128(rp + 1), _mm_loadu_si128(rp + 2),
                         _mm_loadu_si128(rp + 3)};
  uint32_t mask = 0;
  if (!fits16(qv, rv, shift)) {
    for (int b8 = 0; b8 < 4; ++b8) {
      const uint32_t m =
          tq_fquant4x4x4_sse2(coef + 64 * b8, level + 64 * b8, dc + 4 * b8,
                              resid + 128 * (b8 / 2) + 8 * (b8 % 2), q, round, shift, d, per);
      mask |= ((m & 15) << (4 * b8)) | ((m >> 4) << (16 + 4 * b8));
    }
    return mask;
  }
  // The rows are made once for the four quarters.
  rows16 t;
  make_rows16(qv, rv, t);
  const __m128i sh = _mm_cvtsi32_si128(shift - 16);
  for (int b8 = 0; b8 < 4; ++b8) {
    __m128i rows[8];
    tq_fdct8_pass::load_rows(resid + 128 * (b8 / 2) + 8 * (b8 % 2), rows);
    if (tq_fquant_zero::area_quantises_to_zero(rows, q, round, shift, dc + 4 * b8)) continue;
    const uint32_t m =
        quantise16(rows, coef + 64 * b8, level + 64 * b8, dc + 4 * b8, t, sh, d, per);
    mask |= ((m & 15) << (4 * b8)) | ((m >> 4) << (16 + 4 * b8));
  }
  return mask;
}

uint32_t tq_fquant4x4x4_sse2(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                             const int32_t* q, const int32_t* round, int32_t shift,
                             const int32_t* d, int32_t per) {
  __m128i rows[8];
  tq_fdct8_pass::load_rows(resid, rows);
  if (tq_fquant_zero::area_quantises_to_zero(rows, q, round, shift, dc)) return 0;
  const __m128i* qp = reinterpret_cast<const __m128i*>(q);
  const __m128i qv[4] = {_mm_loadu_si128(qp), _mm_loadu_si128(qp + 1), _mm_loadu_si128(qp + 2),
                         _mm_loadu_si128(qp + 3)};
  // Factors of 16 bits, as every list gives, need no product of their
  // high halves.
  const __m128i q_or = _mm_or_si128(_mm_or_si128(qv[0], qv[1]), _mm_or_si128(qv[2], qv[3]));
  if (tq_fquant_zero::all_zero(_mm_srli_epi32(q_or, 16))) {
    const __m128i* rp = reinterpret_cast<const __m128i*>(round);
    const __m128i rv[4] = {_mm_loadu_si128(rp), _mm_loadu_si128(rp + 1), _mm_loadu_si128(rp + 2),
                           _mm_loadu_si128(rp + 3)};
    const __m128i r_or = _mm_or_si128(_mm_or_si128(rv[0], rv[1]), _mm_or_si128(rv[2], rv[3]));
    if (shift >= 16 && tq_fquant_zero::all_zero(_mm_srli_epi32(r_or, 30)))
      return transform_quantise16(rows, coef, level, dc, qv, rv, shift, d, per);
    return transform_quantise<false>(rows, coef, level, dc, qv, round, shift, d, per);
  }
  return transform_quantise<true>(rows, coef, level, dc, qv, round, shift, d, per);
}
