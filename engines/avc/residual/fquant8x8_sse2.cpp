// SSE2 member of the fused forward kernel of an 8x8 block: both passes of
// the transform in 16-bit lanes, then the quantiser on the coefficients
// as they stand. For residuals of 8-bit samples no value of either pass
// leaves 16 bits (the largest gain is 8 per pass: at most 64 x 255 =
// 16320), so the column pass equals the one in 32-bit lanes and the
// quantiser's saturation to 32767 never acts.
#include <emmintrin.h>

#include "residual/coeff_lists.h"
#include "residual/fdct8_pass.h"
#include "residual/fquant_zero.h"
#include "residual/quant8_sse2.h"
#include "residual/tq_kernels.h"

namespace {

// Four levels of magnitudes aa and factor halves qq (16-bit pairs) with
// signs s (32-bit lanes) as packed entries; returns the magnitudes.
TQ_INLINE __m128i quant4(__m128i aa, __m128i qq, __m128i s, const int32_t* round, __m128i sh,
                         uint32_t* level) {
  const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round));
  const __m128i l = _mm_srl_epi32(_mm_add_epi32(_mm_madd_epi16(aa, qq), rv), sh);
  const __m128i sign = _mm_and_si128(s, _mm_set1_epi32(0x10000));
  const __m128i live = _mm_cmpeq_epi32(l, _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(level),
                   _mm_or_si128(l, _mm_andnot_si128(live, sign)));
  return l;
}

}  // namespace

uint32_t tq_fquant8x8_sse2(int32_t* coef, uint32_t* level, const int16_t* resid, const int32_t* q,
                           const int32_t* round, int32_t shift, const int32_t* d, int32_t per) {
  using namespace tq_fdct8_pass;
  using namespace tq_quant8;
  __m128i a[8], r[8], y[8];
  load_rows(resid, a);
  const __m128i sh = _mm_cvtsi32_si128(shift), pv = _mm_cvtsi32_si128(per);
  if (tq_fquant_zero::block_quantises_to_zero(a, q, round, shift)) {
    // Most blocks quantise to nothing, which a bound on the residual shows.
    tq_fquant_zero::store_zero16(level);
    return 0;
  }
  fdct8_rows(a, r);
  fdct8<lanes16>(r, y);  // columns: y[k] is coefficient row k
  __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m128i c = y[k];
    const __m128i s16 = _mm_srai_epi16(c, 15);
    const __m128i a16 = _mm_sub_epi16(_mm_xor_si128(c, s16), s16);
    __m128i qq[2];
    split_factors(q + 8 * k, qq);
    const __m128i l0 = quant4(_mm_unpacklo_epi16(a16, a16), qq[0], _mm_unpacklo_epi16(s16, s16),
                              round + 8 * k, sh, level + 8 * k);
    const __m128i l1 = quant4(_mm_unpackhi_epi16(a16, a16), qq[1], _mm_unpackhi_epi16(s16, s16),
                              round + 8 * k + 4, sh, level + 8 * k + 4);
    any = _mm_or_si128(any, _mm_or_si128(l0, l1));
  }
  return reconstruct_if_any(any, coef, level, d, pv);
}

namespace {

// The quantiser of the 16-bit path as 16-bit rows, made once for the four
// blocks: the factors' and rounding terms' low halves, the terms' high
// halves with the carry's 1 in, and the dequantiser factors' low halves
// (the plain member multiplies int16(d)).
struct quant_rows16 {
  __m128i q[8], rl[8], rh[8], d[8];
};

TQ_INLINE __m128i low_halves(const int32_t* p) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const __m128i a = _mm_srai_epi32(_mm_slli_epi32(_mm_loadu_si128(v), 16), 16);
  const __m128i b = _mm_srai_epi32(_mm_slli_epi32(_mm_loadu_si128(v + 1), 16), 16);
  return _mm_packs_epi32(a, b);
}

// True, with the rows made, when every factor is at most 65534 (the
// saturated halves then add up to it, and |c| q stays below 2^30), every
// rounding term below 2^30 and the shift at least 16: a level is then the
// high half of |c| q + round, from the halves and the low halves' carry,
// shifted by shift - 16, and has 15 bits.
TQ_INLINE bool make_rows16(const int32_t* q, const int32_t* round, const int32_t* d, int32_t shift,
                           quant_rows16& t) {
  if (shift < 16) return false;
  const __m128i* qp = reinterpret_cast<const __m128i*>(q);
  const __m128i* rp = reinterpret_cast<const __m128i*>(round);
  const __m128i top = _mm_set1_epi32(65535);
  __m128i wide = _mm_setzero_si128(), at_top = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const __m128i qv = _mm_loadu_si128(qp + i);
    wide = _mm_or_si128(
        wide, _mm_or_si128(_mm_srli_epi32(qv, 16), _mm_srli_epi32(_mm_loadu_si128(rp + i), 30)));
    at_top = _mm_or_si128(at_top, _mm_cmpeq_epi32(qv, top));
  }
  if (!tq_fquant_zero::all_zero(_mm_or_si128(wide, at_top))) return false;
  const __m128i one = _mm_set1_epi16(1);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    t.q[k] = low_halves(q + 8 * k);
    t.rl[k] = low_halves(round + 8 * k);
    t.d[k] = low_halves(d + 8 * k);
    const __m128i* r = reinterpret_cast<const __m128i*>(round + 8 * k);
    t.rh[k] = _mm_add_epi16(_mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(r), 16),
                                            _mm_srai_epi32(_mm_loadu_si128(r + 1), 16)),
                            one);
  }
  return true;
}

// One block by the 16-bit path: returns its raster mask of levels.
TQ_INLINE uint64_t block16(int32_t* coef, uint32_t* level, const int16_t* resid,
                           const quant_rows16& t, const int32_t* q, const int32_t* round,
                           int32_t shift, __m128i sh16, __m128i pv) {
  using namespace tq_fdct8_pass;
  __m128i a[8], r[8], y[8];
  load_rows(resid, a);
  if (tq_fquant_zero::block_quantises_to_zero(a, q, round, shift)) {
    tq_fquant_zero::store_zero16(level);
    return 0;
  }
  fdct8_rows(a, r);
  fdct8<lanes16>(r, y);  // columns: y[k] is coefficient row k
  const __m128i z = _mm_setzero_si128();
  __m128i l16[8], zero[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m128i s16 = _mm_srai_epi16(y[k], 15);
    const __m128i a16 = _mm_sub_epi16(_mm_xor_si128(y[k], s16), s16);
    const __m128i lo = _mm_mullo_epi16(a16, t.q[k]), hi = _mm_mulhi_epu16(a16, t.q[k]);
    // No carry exactly when the saturated sum of the low halves equals
    // the wrapped one: the compare gives -1 there.
    const __m128i no_carry =
        _mm_cmpeq_epi16(_mm_adds_epu16(lo, t.rl[k]), _mm_add_epi16(lo, t.rl[k]));
    const __m128i m = _mm_srl_epi16(_mm_add_epi16(_mm_add_epi16(hi, t.rh[k]), no_carry), sh16);
    l16[k] = _mm_sub_epi16(_mm_xor_si128(m, s16), s16);
    // A negative level is a nonzero one: its top bit is the entry's sign.
    const __m128i sign = _mm_srli_epi16(l16[k], 15);
    __m128i* lp = reinterpret_cast<__m128i*>(level + 8 * k);
    _mm_storeu_si128(lp, _mm_unpacklo_epi16(m, sign));
    _mm_storeu_si128(lp + 1, _mm_unpackhi_epi16(m, sign));
    zero[k] = _mm_cmpeq_epi16(m, z);
  }
  uint64_t raster = 0;
#pragma GCC unroll 4
  for (int k = 0; k < 8; k += 2)
    raster |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(zero[k], zero[k + 1]))) ^ 0xFFFFu)
              << (8 * k);
  // Most blocks quantise to nothing and are not reconstructed.
  if (!raster) return 0;
  const __m128i add = _mm_set1_epi32(32);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m128i lo = _mm_mullo_epi16(l16[k], t.d[k]), hi = _mm_mulhi_epi16(l16[k], t.d[k]);
    __m128i* cp = reinterpret_cast<__m128i*>(coef + 8 * k);
    _mm_storeu_si128(
        cp, _mm_srai_epi32(_mm_add_epi32(_mm_sll_epi32(_mm_unpacklo_epi16(lo, hi), pv), add), 6));
    _mm_storeu_si128(
        cp + 1,
        _mm_srai_epi32(_mm_add_epi32(_mm_sll_epi32(_mm_unpackhi_epi16(lo, hi), pv), add), 6));
  }
  return raster;
}

}  // namespace

uint32_t tq_fquant8x8x4_sse2(int32_t* coef, uint32_t* level, uint64_t* raster, const int16_t* resid,
                             const int32_t* q, const int32_t* round, int32_t shift,
                             const int32_t* d, int32_t per) {
  uint32_t any = 0;
  quant_rows16 t;
  if (!make_rows16(q, round, d, shift, t)) {
    for (int b = 0; b < 4; ++b) {
      uint32_t* l = level + 64 * b;
      const uint32_t f = tq_fquant8x8_sse2(coef + 64 * b, l, resid + 128 * (b / 2) + 8 * (b % 2), q,
                                           round, shift, d, per);
      raster[b] = f ? tq_raster_mask8x8(l) : 0;
      any |= f << b;
    }
    return any;
  }
  const __m128i sh16 = _mm_cvtsi32_si128(shift - 16), pv = _mm_cvtsi32_si128(per);
  for (int b = 0; b < 4; ++b) {
    raster[b] = block16(coef + 64 * b, level + 64 * b, resid + 128 * (b / 2) + 8 * (b % 2), t, q,
                        round, shift, sh16, pv);
    any |= uint32_t(raster[b] != 0) << b;
  }
  return any;
}
