// SSE2 members of the quantiser kernels: one row of four coefficients per
// step (two for the 16-bit products of the 8x8 quantiser), quantising and
// reconstructing in the same pass.
#include <emmintrin.h>

#include "residual/tq_kernels.h"

namespace {

#define TQ_INLINE inline __attribute__((always_inline))

// The low 32 bits of the lane products, as SSE2 has no such multiply.
TQ_INLINE __m128i mullo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// ((int16(level) d) << per + add) >> bits; d (below 32768) has a zero high
// half, so the multiply-add forms just the low product.
TQ_INLINE __m128i rescale(__m128i level, __m128i d, __m128i per, __m128i add, int bits) {
  const __m128i p = _mm_sll_epi32(_mm_madd_epi16(level, d), per);
  return _mm_srai_epi32(_mm_add_epi32(p, add), bits);
}

// Four coefficients c of an 8x8 block: magnitudes aa and factor halves qq
// interleaved as 16-bit pairs, so one multiply-add forms |c| q. Stores
// the packed entries and returns the magnitudes of the levels.
TQ_INLINE __m128i quant8_half(__m128i aa, __m128i qq, __m128i c, const int32_t* round, __m128i sh,
                              uint32_t* level) {
  const __m128i z = _mm_setzero_si128();
  const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round));
  const __m128i l = _mm_srl_epi32(_mm_add_epi32(_mm_madd_epi16(aa, qq), rv), sh);
  const __m128i sign = _mm_slli_epi32(_mm_srli_epi32(c, 31), 16);
  const __m128i entry = _mm_or_si128(l, _mm_andnot_si128(_mm_cmpeq_epi32(l, z), sign));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(level), entry);
  return l;
}

// The scaled reconstruction of four packed entries (sign in bit 16).
TQ_INLINE __m128i rescale_entries(const uint32_t* level, const int32_t* d, __m128i pv) {
  const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level));
  const __m128i m = _mm_and_si128(e, _mm_set1_epi32(0xFFFF));
  const __m128i s = _mm_sub_epi32(_mm_setzero_si128(), _mm_srli_epi32(e, 16));
  const __m128i v = _mm_sub_epi32(_mm_xor_si128(m, s), s);
  const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  return rescale(v, dv, pv, _mm_set1_epi32(32), 6);
}

}  // namespace

void tq_quant4x4_sse2(int32_t* coef, const int32_t* q, int32_t* level, const int32_t* round,
                      int32_t shift, const int32_t* d, int32_t per) {
  const __m128i sh = _mm_cvtsi32_si128(shift), pv = _mm_cvtsi32_si128(per);
  const __m128i eight = _mm_set1_epi32(8);
  for (int r = 0; r < 4; ++r) {
    __m128i* cp = reinterpret_cast<__m128i*>(coef) + r;
    const __m128i c = _mm_loadu_si128(cp);
    const __m128i s = _mm_srai_epi32(c, 31);
    const __m128i a = _mm_sub_epi32(_mm_xor_si128(c, s), s);
    const __m128i qv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q) + r);
    const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round) + r);
    const __m128i l = _mm_srl_epi32(_mm_add_epi32(mullo32(a, qv), rv), sh);
    const __m128i v = _mm_sub_epi32(_mm_xor_si128(l, s), s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(level) + r, v);
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d) + r);
    _mm_storeu_si128(cp, rescale(v, dv, pv, eight, 4));
  }
}

uint32_t tq_quant8x8_sse2(int32_t* coef, uint32_t* level, const int32_t* q, const int32_t* round,
                          int32_t shift, const int32_t* d, int32_t per) {
  __m128i any = _mm_setzero_si128();
  const __m128i sh = _mm_cvtsi32_si128(shift), pv = _mm_cvtsi32_si128(per);
  const __m128i floor16 = _mm_set1_epi16(-32767);
  for (int r = 0; r < 8; ++r) {
    __m128i* cp = reinterpret_cast<__m128i*>(coef) + 2 * r;
    const __m128i* qp = reinterpret_cast<const __m128i*>(q) + 2 * r;
    const __m128i c0 = _mm_loadu_si128(cp), c1 = _mm_loadu_si128(cp + 1);
    // |c| saturated to 32767 in 16-bit lanes.
    const __m128i c16 = _mm_max_epi16(_mm_packs_epi32(c0, c1), floor16);
    const __m128i s16 = _mm_srai_epi16(c16, 15);
    const __m128i a16 = _mm_sub_epi16(_mm_xor_si128(c16, s16), s16);
    // q as two halves, each saturated to 16 bits: a q = a (q >> 1) + a (q - (q >> 1)).
    const __m128i q0 = _mm_loadu_si128(qp), q1 = _mm_loadu_si128(qp + 1);
    const __m128i h0 = _mm_srai_epi32(q0, 1), h1 = _mm_srai_epi32(q1, 1);
    const __m128i q_lo = _mm_packs_epi32(h0, h1);
    const __m128i q_hi = _mm_packs_epi32(_mm_sub_epi32(q0, h0), _mm_sub_epi32(q1, h1));
    const __m128i l0 = quant8_half(_mm_unpacklo_epi16(a16, a16), _mm_unpacklo_epi16(q_lo, q_hi), c0,
                                   round + 8 * r, sh, level + 8 * r);
    const __m128i l1 = quant8_half(_mm_unpackhi_epi16(a16, a16), _mm_unpackhi_epi16(q_lo, q_hi), c1,
                                   round + 8 * r + 4, sh, level + 8 * r + 4);
    any = _mm_or_si128(any, _mm_or_si128(l0, l1));
  }
  // Most blocks quantise to nothing and are not reconstructed.
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF) return 0;
  __m128i* cp = reinterpret_cast<__m128i*>(coef);
  for (int i = 0; i < 16; ++i)
    _mm_storeu_si128(cp + i, rescale_entries(level + 4 * i, d + 4 * i, pv));
  return 1;
}
