// AVX2 members of the transform and quantiser kernels: for 8x8 blocks the
// forward column pass and the quantiser take a whole row of eight 32-bit
// lanes per register (the row pass is the SSE2 one), and the macroblock's
// four blocks go through both passes two side by side, as do two blocks'
// inverse (of either size); the fused 4x4 kernel takes all four blocks at
// once.
#include <immintrin.h>

#include "residual/coeff_lists.h"
#include "residual/fdct8_pass.h"
#include "residual/fquant_zero.h"
#include "residual/idct8_narrow.h"
#include "residual/tq_kernels.h"

namespace {

#define TQ_AVX2 __attribute__((target("avx2")))

struct lanes32x8 {
  TQ_INLINE TQ_AVX2 static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  TQ_INLINE TQ_AVX2 static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  TQ_INLINE TQ_AVX2 static __m256i sra(__m256i a, int n) { return _mm256_srai_epi32(a, n); }
};

// Sixteen 16-bit lanes: the row and column passes of two 8x8 blocks side
// by side, one in each 128-bit half.
struct lanes16x16 {
  TQ_INLINE TQ_AVX2 static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  TQ_INLINE TQ_AVX2 static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  TQ_INLINE TQ_AVX2 static __m256i sra(__m256i a, int n) { return _mm256_srai_epi16(a, n); }
};

// The 8x8 transpose of 16-bit lanes within each 128-bit half: the unpacks
// never cross halves, so each half's block is transposed on its own.
TQ_INLINE TQ_AVX2 void transpose8x8_halves(const __m256i* a, __m256i* o) {
  const __m256i b0 = _mm256_unpacklo_epi16(a[0], a[1]), b1 = _mm256_unpackhi_epi16(a[0], a[1]);
  const __m256i b2 = _mm256_unpacklo_epi16(a[2], a[3]), b3 = _mm256_unpackhi_epi16(a[2], a[3]);
  const __m256i b4 = _mm256_unpacklo_epi16(a[4], a[5]), b5 = _mm256_unpackhi_epi16(a[4], a[5]);
  const __m256i b6 = _mm256_unpacklo_epi16(a[6], a[7]), b7 = _mm256_unpackhi_epi16(a[6], a[7]);
  const __m256i c0 = _mm256_unpacklo_epi32(b0, b2), c1 = _mm256_unpackhi_epi32(b0, b2);
  const __m256i c2 = _mm256_unpacklo_epi32(b1, b3), c3 = _mm256_unpackhi_epi32(b1, b3);
  const __m256i c4 = _mm256_unpacklo_epi32(b4, b6), c5 = _mm256_unpackhi_epi32(b4, b6);
  const __m256i c6 = _mm256_unpacklo_epi32(b5, b7), c7 = _mm256_unpackhi_epi32(b5, b7);
  o[0] = _mm256_unpacklo_epi64(c0, c4);
  o[1] = _mm256_unpackhi_epi64(c0, c4);
  o[2] = _mm256_unpacklo_epi64(c1, c5);
  o[3] = _mm256_unpackhi_epi64(c1, c5);
  o[4] = _mm256_unpacklo_epi64(c2, c6);
  o[5] = _mm256_unpackhi_epi64(c2, c6);
  o[6] = _mm256_unpacklo_epi64(c3, c7);
  o[7] = _mm256_unpackhi_epi64(c3, c7);
}

// The 8x8 butterfly over 256-bit registers, L giving the lane arithmetic:
// the column pass of one block in 32-bit lanes, or either pass of two
// blocks side by side in 16-bit lanes.
template <class L>
TQ_INLINE TQ_AVX2 void fdct8_wide(const __m256i* x, __m256i* y) {
  const __m256i a0 = L::add(x[0], x[7]), a1 = L::add(x[1], x[6]);
  const __m256i a2 = L::add(x[2], x[5]), a3 = L::add(x[3], x[4]);
  const __m256i a4 = L::sub(x[0], x[7]), a5 = L::sub(x[1], x[6]);
  const __m256i a6 = L::sub(x[2], x[5]), a7 = L::sub(x[3], x[4]);
  const __m256i b0 = L::add(a0, a3), b1 = L::add(a1, a2);
  const __m256i b2 = L::sub(a0, a3), b3 = L::sub(a1, a2);
  const __m256i b4 = L::add(L::add(L::add(a5, a6), a4), L::sra(a4, 1));
  const __m256i b5 = L::sub(L::sub(L::sub(a4, a7), a6), L::sra(a6, 1));
  const __m256i b6 = L::sub(L::sub(L::add(a4, a7), a5), L::sra(a5, 1));
  const __m256i b7 = L::add(L::add(L::sub(a5, a6), a7), L::sra(a7, 1));
  y[0] = L::add(b0, b1);
  y[4] = L::sub(b0, b1);
  y[2] = L::add(b2, L::sra(b3, 1));
  y[6] = L::sub(L::sra(b2, 1), b3);
  y[1] = L::add(b4, L::sra(b7, 2));
  y[3] = L::add(b5, L::sra(b6, 2));
  y[5] = L::sub(b6, L::sra(b5, 2));
  y[7] = L::sub(L::sra(b4, 2), b7);
}

}  // namespace

TQ_AVX2 void tq_fdct8x8_avx2(int32_t* out, int16_t* resid) {
  using namespace tq_fdct8_pass;
  __m128i r[8];
  fdct8_rows(resid, r);
  __m256i w[8], v[8];
  for (int i = 0; i < 8; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(resid + 16 * i), r[i]);
    w[i] = _mm256_cvtepi16_epi32(r[i]);
  }
  fdct8_wide<lanes32x8>(w, v);
  for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), v[k]);
}

namespace {

TQ_INLINE TQ_AVX2 __m256i broadcast4(const int32_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TQ_INLINE TQ_AVX2 __m256i load2(const int32_t* high, const int32_t* low) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high),
                             reinterpret_cast<const __m128i*>(low));
}

// The scaled reconstruction of 64 packed entries (sign in bit 16):
// ((int16(level) d) << per + 32) >> 6; d's high half is zero.
TQ_INLINE TQ_AVX2 void rescale8x8(int32_t* coef, const uint32_t* level, const int32_t* d,
                                  __m128i pv) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), add = _mm256_set1_epi32(32);
  for (int r = 0; r < 8; ++r) {
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(level + 8 * r));
    const __m256i s = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_srli_epi32(e, 16));
    const __m256i v = _mm256_sub_epi32(_mm256_xor_si256(_mm256_and_si256(e, low16), s), s);
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 8 * r));
    const __m256i p = _mm256_sll_epi32(_mm256_madd_epi16(v, dv), pv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 8 * r),
                        _mm256_srai_epi32(_mm256_add_epi32(p, add), 6));
  }
}

}  // namespace

TQ_AVX2 uint32_t tq_quant8x8_avx2(int32_t* coef, uint32_t* level, const int32_t* q,
                                  const int32_t* round, int32_t shift, const int32_t* d,
                                  int32_t per) {
  __m256i any = _mm256_setzero_si256();
  const __m128i sh = _mm_cvtsi32_si128(shift), pv = _mm_cvtsi32_si128(per);
  const __m256i floor16 = _mm256_set1_epi16(-32767);
  const __m256i z = _mm256_setzero_si256();
  // Two rows per step. The packs and unpacks work within each 128-bit
  // half, so unpacking the packed pair gives back each row in order.
  for (int r = 0; r < 8; r += 2) {
    __m256i* cp = reinterpret_cast<__m256i*>(coef + 8 * r);
    const __m256i* qp = reinterpret_cast<const __m256i*>(q + 8 * r);
    const __m256i c0 = _mm256_loadu_si256(cp), c1 = _mm256_loadu_si256(cp + 1);
    // |c| saturated to 32767 in 16-bit lanes.
    const __m256i c16 = _mm256_max_epi16(_mm256_packs_epi32(c0, c1), floor16);
    const __m256i a16 = _mm256_abs_epi16(c16);
    // q as two halves, each saturated to 16 bits: a q = a (q >> 1) + a (q - (q >> 1)).
    const __m256i q0 = _mm256_loadu_si256(qp), q1 = _mm256_loadu_si256(qp + 1);
    const __m256i h0 = _mm256_srai_epi32(q0, 1), h1 = _mm256_srai_epi32(q1, 1);
    const __m256i q_lo = _mm256_packs_epi32(h0, h1);
    const __m256i q_hi = _mm256_packs_epi32(_mm256_sub_epi32(q0, h0), _mm256_sub_epi32(q1, h1));
    const __m256i qq[2] = {_mm256_unpacklo_epi16(q_lo, q_hi), _mm256_unpackhi_epi16(q_lo, q_hi)};
    const __m256i aa[2] = {_mm256_unpacklo_epi16(a16, a16), _mm256_unpackhi_epi16(a16, a16)};
    const __m256i cc[2] = {c0, c1};
    for (int k = 0; k < 2; ++k) {
      const __m256i rv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(round + 8 * (r + k)));
      const __m256i l = _mm256_srl_epi32(_mm256_add_epi32(_mm256_madd_epi16(aa[k], qq[k]), rv), sh);
      const __m256i sign = _mm256_slli_epi32(_mm256_srli_epi32(cc[k], 31), 16);
      const __m256i entry = _mm256_or_si256(l, _mm256_andnot_si256(_mm256_cmpeq_epi32(l, z), sign));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(level + 8 * (r + k)), entry);
      any = _mm256_or_si256(any, l);
    }
  }
  // Most blocks quantise to nothing and are not reconstructed.
  if (_mm256_testz_si256(any, any)) return 0;
  rescale8x8(coef, level, d, pv);
  return 1;
}

namespace {

// Quantiser factors as two saturated 16-bit halves in the coefficients'
// order, so that a 16-bit multiply-add gives a q = a (q >> 1) + a (q - (q >> 1))
// for factors above 16 bits.
TQ_INLINE TQ_AVX2 void split_factors(__m256i qa, __m256i qb, __m256i* q_lo, __m256i* q_hi) {
  const __m256i ha = _mm256_srai_epi32(qa, 1), hb = _mm256_srai_epi32(qb, 1);
  *q_lo = _mm256_packs_epi32(ha, hb);
  *q_hi = _mm256_packs_epi32(_mm256_sub_epi32(qa, ha), _mm256_sub_epi32(qb, hb));
}

// One half of a register's coefficients (the low or high four 16-bit lanes
// of each 128-bit half) as level entries: (|c| q + rounding) >> shift in *l,
// and returned with the sign in bit 16 of every nonzero level.
TQ_INLINE TQ_AVX2 __m256i level_entries(int half, __m256i a16, __m256i s16, __m256i q_lo,
                                        __m256i q_hi, __m256i rv, __m128i sh, __m256i* l) {
  const __m256i aa = half ? _mm256_unpackhi_epi16(a16, a16) : _mm256_unpacklo_epi16(a16, a16);
  const __m256i qq = half ? _mm256_unpackhi_epi16(q_lo, q_hi) : _mm256_unpacklo_epi16(q_lo, q_hi);
  const __m256i ss = half ? _mm256_unpackhi_epi16(s16, s16) : _mm256_unpacklo_epi16(s16, s16);
  *l = _mm256_srl_epi32(_mm256_add_epi32(_mm256_madd_epi16(aa, qq), rv), sh);
  const __m256i sign = _mm256_and_si256(ss, _mm256_set1_epi32(0x10000));
  return _mm256_or_si256(*l,
                         _mm256_andnot_si256(_mm256_cmpeq_epi32(*l, _mm256_setzero_si256()), sign));
}

// The transform and quantiser of one 8x8 block from its rows a[k] once the
// bound has not shown it to quantise to nothing; outputs as fquant8x8.
// Both passes in 16-bit lanes, as the SSE2 member; the quantiser takes
// two coefficient rows per register (row k low, row k + 1 high).
TQ_INLINE TQ_AVX2 uint32_t fquant8x8_rows(int32_t* coef, uint32_t* level, const __m128i* a,
                                          const int32_t* q, const int32_t* round, int32_t shift,
                                          const int32_t* d, int32_t per) {
  using namespace tq_fdct8_pass;
  __m128i r[8], y[8];
  const __m128i sh = _mm_cvtsi32_si128(shift), pv = _mm_cvtsi32_si128(per);
  const __m256i z = _mm256_setzero_si256();
  fdct8_rows(a, r);
  tq_fdct8_pass::fdct8<lanes16>(r, y);
  __m256i any = z;
  for (int k = 0; k < 8; k += 2) {
    const __m256i c = _mm256_set_m128i(y[k + 1], y[k]);
    const __m256i s16 = _mm256_srai_epi16(c, 15);
    const __m256i a16 = _mm256_abs_epi16(c);
    // The factors of both rows.
    const int32_t* q0 = q + 8 * k;
    const __m256i qa = load2(q0 + 8, q0), qb = load2(q0 + 12, q0 + 4);
    __m256i q_lo, q_hi;
    split_factors(qa, qb, &q_lo, &q_hi);
    for (int half = 0; half < 2; ++half) {
      const int32_t off = 8 * k + 4 * half;
      __m256i l;
      const __m256i entry =
          level_entries(half, a16, s16, q_lo, q_hi, load2(round + off + 8, round + off), sh, &l);
      _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(level + off + 8),
                           reinterpret_cast<__m128i*>(level + off), entry);
      any = _mm256_or_si256(any, l);
    }
  }
  // Most blocks quantise to nothing and are not reconstructed.
  if (_mm256_testz_si256(any, any)) return 0;
  rescale8x8(coef, level, d, pv);
  return 1;
}

// Two 8x8 blocks side by side (the left one's row k in the low half of
// x[k], the right one's in the high half) through both passes at once,
// their levels into level_l and level_r. Returns bit 0 when the left block
// has a nonzero level, bit 1 for the right one; the caller rescales.
TQ_INLINE TQ_AVX2 uint32_t fquant8x8_pair(uint32_t* level_l, uint32_t* level_r, const __m256i* x,
                                          const int32_t* q, const int32_t* round, int32_t shift) {
  __m256i t[8], r[8], y[8];
  transpose8x8_halves(x, t);
  fdct8_wide<lanes16x16>(t, r);
  transpose8x8_halves(r, t);
  fdct8_wide<lanes16x16>(t, y);
  const __m128i sh = _mm_cvtsi32_si128(shift);
  const __m256i z = _mm256_setzero_si256();
  __m256i any = z;
  for (int k = 0; k < 8; ++k) {
    const __m256i s16 = _mm256_srai_epi16(y[k], 15);
    const __m256i a16 = _mm256_abs_epi16(y[k]);
    // Row k's factors serve both blocks.
    const __m256i qa = broadcast4(q + 8 * k), qb = broadcast4(q + 8 * k + 4);
    __m256i q_lo, q_hi;
    split_factors(qa, qb, &q_lo, &q_hi);
    for (int half = 0; half < 2; ++half) {
      const int32_t off = 8 * k + 4 * half;
      __m256i l;
      const __m256i entry =
          level_entries(half, a16, s16, q_lo, q_hi, broadcast4(round + off), sh, &l);
      _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(level_r + off),
                           reinterpret_cast<__m128i*>(level_l + off), entry);
      any = _mm256_or_si256(any, l);
    }
  }
  const __m128i any_l = _mm256_castsi256_si128(any), any_r = _mm256_extracti128_si256(any, 1);
  return (_mm_testz_si128(any_l, any_l) ? 0u : 1u) | (_mm_testz_si128(any_r, any_r) ? 0u : 2u);
}

}  // namespace

TQ_AVX2 uint32_t tq_fquant8x8_avx2(int32_t* coef, uint32_t* level, const int16_t* resid,
                                   const int32_t* q, const int32_t* round, int32_t shift,
                                   const int32_t* d, int32_t per) {
  __m128i a[8];
  tq_fdct8_pass::load_rows(resid, a);
  if (tq_fquant_zero::block_quantises_to_zero(a, q, round, shift)) {
    // Most blocks quantise to nothing, which a bound on the residual shows.
    tq_fquant_zero::store_zero16(level);
    return 0;
  }
  return fquant8x8_rows(coef, level, a, q, round, shift, d, per);
}

namespace {

// The fused forward kernel's steps with both pairs of blocks at once: the
// low 128-bit half holds the upper pair, the high half the lower pair, and
// every step stays within its half, so each half is the SSE2 member's
// register.
TQ_INLINE TQ_AVX2 void transpose_pairs(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
  const __m256i t0 = _mm256_unpacklo_epi16(r0, r1), t1 = _mm256_unpacklo_epi16(r2, r3);
  const __m256i t2 = _mm256_unpackhi_epi16(r0, r1), t3 = _mm256_unpackhi_epi16(r2, r3);
  const __m256i a01 = _mm256_unpacklo_epi32(t0, t1), a23 = _mm256_unpackhi_epi32(t0, t1);
  const __m256i b01 = _mm256_unpacklo_epi32(t2, t3), b23 = _mm256_unpackhi_epi32(t2, t3);
  r0 = _mm256_unpacklo_epi64(a01, b01);
  r1 = _mm256_unpackhi_epi64(a01, b01);
  r2 = _mm256_unpacklo_epi64(a23, b23);
  r3 = _mm256_unpackhi_epi64(a23, b23);
}

TQ_INLINE TQ_AVX2 void fdct4_pairs(__m256i& x0, __m256i& x1, __m256i& x2, __m256i& x3) {
  const __m256i s03 = _mm256_add_epi16(x0, x3), d03 = _mm256_sub_epi16(x0, x3);
  const __m256i s12 = _mm256_add_epi16(x1, x2), d12 = _mm256_sub_epi16(x1, x2);
  x0 = _mm256_add_epi16(s03, s12);
  x1 = _mm256_add_epi16(_mm256_add_epi16(d03, d03), d12);
  x2 = _mm256_sub_epi16(s03, s12);
  x3 = _mm256_sub_epi16(_mm256_sub_epi16(d03, d12), d12);
}

// Row u of the four blocks: b0 holds blocks 0 (low half) and 2, b1 blocks
// 1 and 3; their stores go to row u of each block.
struct fq_env {
  __m128i sh, pv;
  __m256i eight;
};

// The quantiser of row u of a 4x4 block in every 64-bit element: its
// factors as low and high 16-bit halves and its rounding terms, made from
// the tables where they are needed (one area a call: registers are too few
// to keep them all beside the transform).
struct fq_factors_at {
  const int32_t* q;
  const int32_t* round;
  TQ_INLINE TQ_AVX2 void row(int u, __m256i& q_lo, __m256i& q_hi, __m256i& rv) const {
    const __m256i qv = broadcast4(q + 4 * u);
    const __m256i ql = _mm256_srai_epi32(_mm256_slli_epi32(qv, 16), 16);
    const __m256i qh = _mm256_srai_epi32(qv, 16);
    q_lo = _mm256_packs_epi32(ql, ql);
    q_hi = _mm256_packs_epi32(qh, qh);
    rv = broadcast4(round + 4 * u);
  }
};

// The same made once for all the areas of one call, then read from memory.
// (The dequantiser's factors are read where a block has a level, which
// most do not.)
struct fq_factors {
  __m256i q_lo[4], q_hi[4], rv[4];
  TQ_INLINE TQ_AVX2 void make(const int32_t* q, const int32_t* round) {
    const fq_factors_at at{q, round};
    for (int u = 0; u < 4; ++u) at.row(u, q_lo[u], q_hi[u], rv[u]);
  }
  TQ_INLINE TQ_AVX2 void row(int u, __m256i& lo, __m256i& hi, __m256i& r) const {
    lo = q_lo[u];
    hi = q_hi[u];
    r = rv[u];
  }
};

// Row u of the four blocks: the magnitudes of its levels (l0 blocks 0 and
// 2, l1 blocks 1 and 3) and its signs in 16-bit lanes.
template <class F>
TQ_INLINE TQ_AVX2 void fq_row(const fq_env& e, const F& f, int u, __m256i o, __m256i& s16,
                              __m256i& l0, __m256i& l1) {
  __m256i q_lo, q_hi, rv;
  f.row(u, q_lo, q_hi, rv);
  s16 = _mm256_srai_epi16(o, 15);
  const __m256i a = _mm256_abs_epi16(o);
  const __m256i lo = _mm256_mullo_epi16(a, q_lo);
  const __m256i hi = _mm256_add_epi16(_mm256_mulhi_epu16(a, q_lo), _mm256_mullo_epi16(a, q_hi));
  l0 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), rv), e.sh);
  l1 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), rv), e.sh);
}

// Stores the halves of v for the blocks that have a level: the low half
// at p, the high half (the block two further on) at p + 32.
TQ_INLINE TQ_AVX2 void store_halves(int32_t* p, __m256i v, bool low, bool high) {
  if (low) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
  if (high) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm256_extracti128_si256(v, 1));
}

// Signed levels and scaled reconstruction of one row of a block pair.
TQ_INLINE TQ_AVX2 void fq_emit(const fq_env& e, __m256i l, __m256i s, __m256i dv, int32_t* level,
                               int32_t* coef, bool low, bool high) {
  const __m256i v = _mm256_sub_epi32(_mm256_xor_si256(l, s), s);
  store_halves(level, v, low, high);
  const __m256i m = _mm256_sll_epi32(_mm256_madd_epi16(v, dv), e.pv);
  store_halves(coef, _mm256_srai_epi32(_mm256_add_epi32(m, e.eight), 4), low, high);
}

// Bits 0 and 4 for the block in the low half, 2 and 6 for the high one
// (shifted by the caller for the right-hand blocks).
TQ_INLINE TQ_AVX2 uint32_t fq_bits(__m256i row0, __m256i rest) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i not_first = _mm256_set_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
  const __m256i ac = _mm256_or_si256(rest, _mm256_and_si256(row0, not_first));
  const __m256i all = _mm256_or_si256(rest, row0);
  const uint32_t zero_all = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi32(all, z)));
  const uint32_t zero_ac = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi32(ac, z)));
  return ((zero_all & 0xFFFF) != 0xFFFF ? 1u : 0u) | ((zero_all >> 16) != 0xFFFF ? 4u : 0u) |
         ((zero_ac & 0xFFFF) != 0xFFFF ? 16u : 0u) | ((zero_ac >> 16) != 0xFFFF ? 64u : 0u);
}

}  // namespace

namespace {

// The four blocks of the 8x8 area in rows once the bound has not shown
// them all to quantise to nothing; outputs as fquant4x4x4.
template <class F>
TQ_INLINE TQ_AVX2 uint32_t fquant_area(const fq_env& e, const F& f, const int32_t* d, int32_t* coef,
                                       int32_t* level, int32_t* dc, const __m128i* rows) {
  __m256i x0 = _mm256_set_m128i(rows[4], rows[0]), x1 = _mm256_set_m128i(rows[5], rows[1]);
  __m256i x2 = _mm256_set_m128i(rows[6], rows[2]), x3 = _mm256_set_m128i(rows[7], rows[3]);
  transpose_pairs(x0, x1, x2, x3);
  fdct4_pairs(x0, x1, x2, x3);
  transpose_pairs(x0, x1, x2, x3);
  fdct4_pairs(x0, x1, x2, x3);
  dc[0] = int16_t(_mm256_extract_epi16(x0, 0));
  dc[1] = int16_t(_mm256_extract_epi16(x0, 4));
  dc[2] = int16_t(_mm256_extract_epi16(x0, 8));
  dc[3] = int16_t(_mm256_extract_epi16(x0, 12));
  __m256i s[4], a[4], b[4];
  fq_row(e, f, 0, x0, s[0], a[0], b[0]);
  fq_row(e, f, 1, x1, s[1], a[1], b[1]);
  fq_row(e, f, 2, x2, s[2], a[2], b[2]);
  fq_row(e, f, 3, x3, s[3], a[3], b[3]);
  const uint32_t mask = fq_bits(a[0], _mm256_or_si256(_mm256_or_si256(a[1], a[2]), a[3])) |
                        fq_bits(b[0], _mm256_or_si256(_mm256_or_si256(b[1], b[2]), b[3])) << 1;
  // Most blocks quantise to nothing; their outputs are not needed.
  if (mask & 5)
    for (int u = 0; u < 4; ++u)
      fq_emit(e, a[u], _mm256_unpacklo_epi16(s[u], s[u]), broadcast4(d + 4 * u), level + 4 * u,
              coef + 4 * u, mask & 1, mask & 4);
  if (mask & 10)
    for (int u = 0; u < 4; ++u)
      fq_emit(e, b[u], _mm256_unpackhi_epi16(s[u], s[u]), broadcast4(d + 4 * u), level + 16 + 4 * u,
              coef + 16 + 4 * u, mask & 2, mask & 8);
  return mask;
}

TQ_INLINE TQ_AVX2 fq_env fq_env_of(int32_t shift, int32_t per) {
  fq_env e;
  e.sh = _mm_cvtsi32_si128(shift);
  e.pv = _mm_cvtsi32_si128(per);
  e.eight = _mm256_set1_epi32(8);
  return e;
}

}  // namespace

TQ_AVX2 uint32_t tq_fquant4x4x4_avx2(int32_t* coef, int32_t* level, int32_t* dc,
                                     const int16_t* resid, const int32_t* q, const int32_t* round,
                                     int32_t shift, const int32_t* d, int32_t per) {
  __m128i rows[8];
  tq_fdct8_pass::load_rows(resid, rows);
  // Most areas quantise to nothing, which a bound on the residual shows.
  if (tq_fquant_zero::area_quantises_to_zero(rows, q, round, shift, dc)) return 0;
  return fquant_area(fq_env_of(shift, per), fq_factors_at{q, round}, d, coef, level, dc, rows);
}

namespace {

// Both blocks of a pair by the bound of
// tq_fquant_zero::block_quantises_to_zero, x[k] row k of both (the left
// block in the low half): bit 0 when the left block has been shown to
// quantise to nothing, bit 1 the right one. Both sums come at once.
TQ_INLINE TQ_AVX2 uint32_t pair_quantises_to_zero(const __m256i* x, const int32_t* q,
                                                  const int32_t* round, int32_t shift) {
  using namespace tq_fquant_zero;
  __m256i any = x[0], col = _mm256_abs_epi16(x[0]);
  for (int k = 1; k < 8; ++k) {
    any = _mm256_or_si256(any, x[k]);
    col = _mm256_add_epi16(col, _mm256_abs_epi16(x[k]));
  }
  if (_mm256_testz_si256(any, any)) return rounds_quantise_to_zero8x8(round, shift) ? 3 : 0;
  // Each block's S in every 32-bit lane of its half (at most 64 x 255).
  __m256i s = _mm256_madd_epi16(col, _mm256_set1_epi16(1));
  s = _mm256_add_epi32(s, _mm256_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  s = _mm256_add_epi32(s, _mm256_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128i half[2] = {_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)};
  uint32_t zero = 0;
  for (int h = 0; h < 2; ++h) {
    // A block without a residual has no sum.
    const bool z = _mm_cvtsi128_si32(half[h]) ? sum_quantises_to_zero8x8(half[h], q, round, shift)
                                              : rounds_quantise_to_zero8x8(round, shift);
    zero |= uint32_t(z) << h;
  }
  return zero;
}

}  // namespace

TQ_AVX2 uint32_t tq_fquant8x8x4_avx2(int32_t* coef, uint32_t* level, uint64_t* raster,
                                     const int16_t* resid, const int32_t* q, const int32_t* round,
                                     int32_t shift, const int32_t* d, int32_t per) {
  // A row of 16 residuals holds a row of both blocks of an upper or lower
  // pair; when both need the transform, they take it side by side.
  const __m128i pv = _mm_cvtsi32_si128(per);
  uint32_t any = 0;
  for (int p = 0; p < 2; ++p) {
    const int16_t* rp = resid + 128 * p;
    __m256i x[8];
    for (int k = 0; k < 8; ++k)
      x[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rp + 16 * k));
    const uint32_t zero = pair_quantises_to_zero(x, q, round, shift);
    const bool zero_l = zero & 1, zero_r = zero & 2;
    const int32_t b = 2 * p;
    uint32_t* ll = level + 64 * b;
    uint32_t* lr = ll + 64;
    uint32_t f;
    if (zero_l && zero_r) {
      tq_fquant_zero::store_zero16(ll);
      tq_fquant_zero::store_zero16(lr);
      f = 0;
    } else if (zero_l != zero_r) {
      // One block of the pair: its rows alone, in 128-bit registers.
      const int32_t side = zero_l ? 1 : 0;
      __m128i rows[8];
      tq_fdct8_pass::load_rows(rp + 8 * side, rows);
      tq_fquant_zero::store_zero16(side ? ll : lr);
      f = fquant8x8_rows(coef + 64 * (b + side), side ? lr : ll, rows, q, round, shift, d, per)
          << side;
    } else {
      f = fquant8x8_pair(ll, lr, x, q, round, shift);
      if (f & 1) rescale8x8(coef + 64 * b, ll, d, pv);
      if (f & 2) rescale8x8(coef + 64 * b + 64, lr, d, pv);
    }
    raster[b] = f & 1 ? tq_raster_mask8x8(ll) : 0;
    raster[b + 1] = f & 2 ? tq_raster_mask8x8(lr) : 0;
    any |= f << b;
  }
  return any;
}

TQ_AVX2 uint32_t tq_fquant4x4x16_avx2(int32_t* coef, int32_t* level, int32_t* dc,
                                      const int16_t* resid, const int32_t* q, const int32_t* round,
                                      int32_t shift, const int32_t* d, int32_t per) {
  // The quantiser's registers are made at the first quarter the bound
  // does not answer, and serve the ones after it.
  const fq_env e = fq_env_of(shift, per);
  fq_factors f;
  bool made = false;
  uint32_t mask = 0;
  for (int b8 = 0; b8 < 4; ++b8) {
    __m128i rows[8];
    tq_fdct8_pass::load_rows(resid + 128 * (b8 / 2) + 8 * (b8 % 2), rows);
    if (tq_fquant_zero::area_quantises_to_zero(rows, q, round, shift, dc + 4 * b8)) continue;
    if (!made) f.make(q, round);
    made = true;
    const uint32_t m = fquant_area(e, f, d, coef + 64 * b8, level + 64 * b8, dc + 4 * b8, rows);
    mask |= ((m & 15) << (4 * b8)) | ((m >> 4) << (16 + 4 * b8));
  }
  return mask;
}

namespace {

// The 4x4 transpose of 32-bit lanes within each 128-bit half.
TQ_INLINE TQ_AVX2 void transpose4x4_halves(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
  const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t1);
  b = _mm256_unpackhi_epi64(t0, t1);
  c = _mm256_unpacklo_epi64(t2, t3);
  d = _mm256_unpackhi_epi64(t2, t3);
}

// The 4x4 inverse butterfly of both halves' blocks in 32-bit lanes.
TQ_INLINE TQ_AVX2 void idct4_halves(__m256i& d0, __m256i& d1, __m256i& d2, __m256i& d3) {
  const __m256i e = _mm256_add_epi32(d0, d2), f = _mm256_sub_epi32(d0, d2);
  const __m256i g = _mm256_sub_epi32(_mm256_srai_epi32(d1, 1), d3);
  const __m256i h = _mm256_add_epi32(d1, _mm256_srai_epi32(d3, 1));
  d0 = _mm256_add_epi32(e, h);
  d1 = _mm256_add_epi32(f, g);
  d2 = _mm256_sub_epi32(f, g);
  d3 = _mm256_sub_epi32(e, h);
}

// Rows r and r + 1 of both blocks (v: the left block's two rows in the
// low half, the right one's in the high half, 16-bit) added to the
// prediction, clipped and stored.
TQ_INLINE TQ_AVX2 void add_store_rows(uint8_t* dst, const uint8_t* pred, __m256i v) {
  // Row r of both blocks in the low half, row r + 1 in the high half.
  const __m256i rows = _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i p =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + 16)));
  const __m256i s = _mm256_adds_epi16(_mm256_cvtepu8_epi16(p), rows);
  const __m128i out = _mm_packus_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi64(out, out));
}

}  // namespace

TQ_AVX2 void tq_idct4x4_add_pair_avx2(uint8_t* dst, const uint8_t* pred, const int32_t* coef,
                                      int32_t) {
  // Row i of both blocks in one register, the left block in the low half:
  // each step of the one-block member runs on both halves at once.
  __m256i d0 = load2(coef + 16, coef), d1 = load2(coef + 20, coef + 4);
  __m256i d2 = load2(coef + 24, coef + 8), d3 = load2(coef + 28, coef + 12);
  transpose4x4_halves(d0, d1, d2, d3);
  idct4_halves(d0, d1, d2, d3);
  transpose4x4_halves(d0, d1, d2, d3);
  d0 = _mm256_add_epi32(d0, _mm256_set1_epi32(32));
  idct4_halves(d0, d1, d2, d3);
  const __m256i v01 = _mm256_packs_epi32(_mm256_srai_epi32(d0, 6), _mm256_srai_epi32(d1, 6));
  const __m256i v23 = _mm256_packs_epi32(_mm256_srai_epi32(d2, 6), _mm256_srai_epi32(d3, 6));
  add_store_rows(dst, pred, v01);
  add_store_rows(dst + 32, pred + 32, v23);
}

namespace {

// The 8x8 inverse butterfly over 256-bit registers: either pass of two
// blocks side by side in 16-bit lanes.
template <class L>
TQ_INLINE TQ_AVX2 void idct8_wide(const __m256i* d, __m256i* out) {
  const __m256i a0 = L::add(d[0], d[4]), a4 = L::sub(d[0], d[4]);
  const __m256i a2 = L::sub(L::sra(d[2], 1), d[6]), a6 = L::add(d[2], L::sra(d[6], 1));
  const __m256i b0 = L::add(a0, a6), b2 = L::add(a4, a2);
  const __m256i b4 = L::sub(a4, a2), b6 = L::sub(a0, a6);
  const __m256i a1 = L::sub(L::sub(L::sub(d[5], d[3]), d[7]), L::sra(d[7], 1));
  const __m256i a3 = L::sub(L::sub(L::add(d[1], d[7]), d[3]), L::sra(d[3], 1));
  const __m256i a5 = L::add(L::add(L::sub(d[7], d[1]), d[5]), L::sra(d[5], 1));
  const __m256i a7 = L::add(L::add(L::add(d[3], d[5]), d[1]), L::sra(d[1], 1));
  const __m256i b1 = L::add(a1, L::sra(a7, 2)), b7 = L::sub(a7, L::sra(a1, 2));
  const __m256i b3 = L::add(a3, L::sra(a5, 2)), b5 = L::sub(L::sra(a3, 2), a5);
  out[0] = L::add(b0, b7);
  out[1] = L::add(b2, b5);
  out[2] = L::add(b4, b3);
  out[3] = L::add(b6, b1);
  out[4] = L::sub(b6, b1);
  out[5] = L::sub(b4, b3);
  out[6] = L::sub(b2, b5);
  out[7] = L::sub(b0, b7);
}

}  // namespace

TQ_AVX2 void tq_idct8x8_add_pair_avx2(uint8_t* dst, const uint8_t* pred, const int32_t* coef,
                                      int32_t max_sample) {
  // Row i of both blocks in one register, the left block in the low half,
  // packed to 16 bits; the saturating packs keep larger coefficients beyond
  // the narrow bound, and |x| <= n exactly when x + n, unsigned, is at most
  // 2n. Most blocks are narrow; a pair that is not takes the one-block
  // member, which widens where it must.
  const __m256i n = _mm256_set1_epi16(tq_idct8x8_narrow);
  const __m256i n2 = _mm256_set1_epi16(2 * tq_idct8x8_narrow);
  __m256i r[8], over = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const __m256i lo = load2(coef + 64 + 8 * i, coef + 8 * i);
    const __m256i hi = load2(coef + 68 + 8 * i, coef + 4 + 8 * i);
    r[i] = _mm256_packs_epi32(lo, hi);
    over = _mm256_or_si256(over, _mm256_subs_epu16(_mm256_add_epi16(r[i], n), n2));
  }
  if (!_mm256_testz_si256(over, over)) {
    tq_add_pair<tq_idct8x8_add_sse2, 8, 64>(dst, pred, coef, max_sample);
    return;
  }
  __m256i x[8], y[8];
  transpose8x8_halves(r, x);
  idct8_wide<lanes16x16>(x, y);
  transpose8x8_halves(y, x);
  x[0] = _mm256_add_epi16(x[0], _mm256_set1_epi16(32));
  idct8_wide<lanes16x16>(x, y);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const __m256i p =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + 16 * i)));
    const __m256i v = _mm256_adds_epi16(p, _mm256_srai_epi16(y[i], 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
}

void avce_tq_kernels_avx2(avce_tq_kernels* t) {
  t->fdct8x8 = tq_fdct8x8_avx2;
  t->quant8x8 = tq_quant8x8_avx2;
  t->fquant4x4x4 = tq_fquant4x4x4_avx2;
  t->fquant8x8 = tq_fquant8x8_avx2;
  t->fquant8x8x4 = tq_fquant8x8x4_avx2;
  t->fquant4x4x16 = tq_fquant4x4x16_avx2;
  t->idct8x8_add_pair = tq_idct8x8_add_pair_avx2;
  t->idct4x4_add_pair = tq_idct4x4_add_pair_avx2;
}
