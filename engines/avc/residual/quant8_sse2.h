#pragma once
// Pieces of the 8x8 quantiser shared by its SSE2 members (the quantiser on
// its own and the one fused with the transform): the factor split into
// 16-bit halves, and the reconstruction of the packed level entries once
// any level is alive. Everything is inlined so the registers stay off the
// stack.
#include <emmintrin.h>

#include <cstdint>

#define TQ_INLINE inline __attribute__((always_inline))

namespace tq_quant8 {

// The factors of eight coefficients as two halves, each saturated to 16
// bits, a q = a (q >> 1) + a (q - (q >> 1)), interleaved as 16-bit pairs:
// qq[0] for the first four coefficients, qq[1] for the last four.
TQ_INLINE void split_factors(const int32_t* q, __m128i qq[2]) {
  const __m128i* qp = reinterpret_cast<const __m128i*>(q);
  const __m128i q0 = _mm_loadu_si128(qp), q1 = _mm_loadu_si128(qp + 1);
  const __m128i h0 = _mm_srai_epi32(q0, 1), h1 = _mm_srai_epi32(q1, 1);
  const __m128i q_lo = _mm_packs_epi32(h0, h1);
  const __m128i q_hi = _mm_packs_epi32(_mm_sub_epi32(q0, h0), _mm_sub_epi32(q1, h1));
  qq[0] = _mm_unpacklo_epi16(q_lo, q_hi);
  qq[1] = _mm_unpackhi_epi16(q_lo, q_hi);
}

// ((int16(level) d) << per + 32) >> 6 of four packed entries (sign in
// bit 16); d (below 32768) has a zero high half, so the multiply-add forms
// just the low product.
TQ_INLINE __m128i rescale_entries(const uint32_t* level, const int32_t* d, __m128i pv) {
  const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level));
  const __m128i m = _mm_and_si128(e, _mm_set1_epi32(0xFFFF));
  const __m128i s = _mm_sub_epi32(_mm_setzero_si128(), _mm_srli_epi32(e, 16));
  const __m128i v = _mm_sub_epi32(_mm_xor_si128(m, s), s);
  const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i p = _mm_sll_epi32(_mm_madd_epi16(v, dv), pv);
  return _mm_srai_epi32(_mm_add_epi32(p, _mm_set1_epi32(32)), 6);
}

// Reconstructs the 64 coefficients from their entries unless every level
// magnitude OR-ed into `any` is zero: most blocks quantise to nothing and
// are not reconstructed. Returns whether any level is alive.
TQ_INLINE uint32_t reconstruct_if_any(__m128i any, int32_t* coef, const uint32_t* level,
                                      const int32_t* d, __m128i pv) {
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF) return 0;
  __m128i* cp = reinterpret_cast<__m128i*>(coef);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
    _mm_storeu_si128(cp + i, rescale_entries(level + 4 * i, d + 4 * i, pv));
  return 1;
}

}  // namespace tq_quant8
