// SSE2 members of the DC paths, intra 16x16 luma and 4:2:0 chroma: the
// transform in 32-bit lanes (for the luma DC a row of four blocks per
// register) and the quantiser with 16-bit products. Factors of 16 bits and rounding terms below
// 2^29 keep every sum below 32640 x 65535 + 2^30, so 32 bits hold it, and a shift of at least 16
// leaves levels that compare as signed values; other tables take the plain member.
#include <emmintrin.h>

#include "kernels/sse2_transpose.h"
#include "residual/tq_kernels.h"

namespace {

#define TQ_INLINE inline __attribute__((always_inline))

// The four-point Hadamard across four registers (as tq_dc4x4_forward's).
TQ_INLINE void hadamard4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i s01 = _mm_add_epi32(x0, x1), d01 = _mm_sub_epi32(x0, x1);
  const __m128i s23 = _mm_add_epi32(x2, x3), d23 = _mm_sub_epi32(x2, x3);
  x0 = _mm_add_epi32(s01, s23);
  x1 = _mm_sub_epi32(s01, s23);
  x2 = _mm_sub_epi32(d01, d23);
  x3 = _mm_add_epi32(d01, d23);
}

struct dc_env {
  __m128i q16, round2, sh, limit;
  bool capped;
};

// The level magnitudes of two rows of magnitudes a0 and a1 (at most
// 32640), capped when the environment says so.
TQ_INLINE void magnitudes(const dc_env& e, __m128i a0, __m128i a1, __m128i& l0, __m128i& l1) {
  const __m128i a16 = _mm_packs_epi32(a0, a1);
  const __m128i lo = _mm_mullo_epi16(a16, e.q16), hi = _mm_mulhi_epu16(a16, e.q16);
  l0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), e.round2), e.sh);
  l1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), e.round2), e.sh);
  if (e.capped) {
    const __m128i over0 = _mm_cmpgt_epi32(l0, e.limit), over1 = _mm_cmpgt_epi32(l1, e.limit);
    l0 = _mm_or_si128(_mm_andnot_si128(over0, l0), _mm_and_si128(over0, e.limit));
    l1 = _mm_or_si128(_mm_andnot_si128(over1, l1), _mm_and_si128(over1, e.limit));
  }
}

// v with the lanes where m is all ones negated: |v| when m is v's sign.
TQ_INLINE __m128i negate_where(__m128i v, __m128i m) {
  return _mm_sub_epi32(_mm_xor_si128(v, m), m);
}

// Levels of two rows of halved coefficients: stored signed, their
// magnitudes OR-ed into `any`.
TQ_INLINE void quant_rows(const dc_env& e, __m128i f0, __m128i f1, int32_t* level, __m128i& any) {
  const __m128i s0 = _mm_srai_epi32(f0, 31), s1 = _mm_srai_epi32(f1, 31);
  __m128i l0, l1;
  magnitudes(e, negate_where(f0, s0), negate_where(f1, s1), l0, l1);
  any = _mm_or_si128(any, _mm_or_si128(l0, l1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(level), negate_where(l0, s0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(level + 4), negate_where(l1, s1));
}

TQ_INLINE bool plain_tables(int32_t q, int32_t round, int32_t shift, int32_t limit) {
  return uint32_t(q) > 0xFFFF || uint32_t(round) >= (1u << 29) || shift < 16 || limit < 0;
}

TQ_INLINE dc_env make_env(int32_t q, int32_t round, int32_t shift, int32_t limit) {
  dc_env e;
  e.q16 = _mm_set1_epi16(int16_t(q));
  e.round2 = _mm_set1_epi32(2 * round);
  e.sh = _mm_cvtsi32_si128(shift);
  e.limit = _mm_set1_epi32(limit);
  e.capped = limit != 0;
  return e;
}

}  // namespace

uint32_t tq_dc4x4_quant_sse2(int32_t* level, const int32_t* quarter_dc, int32_t q, int32_t round,
                             int32_t shift, int32_t limit) {
  if (plain_tables(q, round, shift, limit))
    return tq_dc4x4_quant_plain(level, quarter_dc, q, round, shift, limit);
  const __m128i* p = reinterpret_cast<const __m128i*>(quarter_dc);
  const __m128i b0 = _mm_loadu_si128(p), b1 = _mm_loadu_si128(p + 1);
  const __m128i b2 = _mm_loadu_si128(p + 2), b3 = _mm_loadu_si128(p + 3);
  // Each quarter holds two half rows: raster rows from their pairs.
  __m128i r0 = _mm_unpacklo_epi64(b0, b1), r1 = _mm_unpackhi_epi64(b0, b1);
  __m128i r2 = _mm_unpacklo_epi64(b2, b3), r3 = _mm_unpackhi_epi64(b2, b3);
  hadamard4(r0, r1, r2, r3);  // down the columns
  avce_sse2::transpose4x4_32(r0, r1, r2, r3);
  hadamard4(r0, r1, r2, r3);  // along the rows, held as columns
  avce_sse2::transpose4x4_32(r0, r1, r2, r3);
  const dc_env e = make_env(q, round, shift, limit);
  __m128i any = _mm_setzero_si128();
  quant_rows(e, _mm_srai_epi32(r0, 1), _mm_srai_epi32(r1, 1), level, any);
  quant_rows(e, _mm_srai_epi32(r2, 1), _mm_srai_epi32(r3, 1), level + 8, any);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF;
}

uint32_t tq_dc2x2_quant_sse2(int32_t* level, const int32_t* dc, int32_t q, int32_t round,
                             int32_t shift, int32_t limit) {
  if (plain_tables(q, round, shift, limit))
    return tq_dc2x2_quant_plain(level, dc, q, round, shift, limit);
  // (c0 + c1, c0 - c1, c2 + c3, c2 - c3), then the same across the pairs.
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dc));
  const __m128i odd = _mm_set_epi32(-1, 0, -1, 0), high = _mm_set_epi32(-1, -1, 0, 0);
  const __m128i t = _mm_add_epi32(_mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 0, 0)),
                                  negate_where(_mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 1, 1)), odd));
  const __m128i f =
      _mm_add_epi32(_mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 1, 0)),
                    negate_where(_mm_shuffle_epi32(t, _MM_SHUFFLE(3, 2, 3, 2)), high));
  const dc_env e = make_env(q, round, shift, limit);
  const __m128i s = _mm_srai_epi32(f, 31);
  __m128i l, unused;
  magnitudes(e, negate_where(f, s), _mm_setzero_si128(), l, unused);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(level), negate_where(l, s));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(l, _mm_setzero_si128())) != 0xFFFF;
}
