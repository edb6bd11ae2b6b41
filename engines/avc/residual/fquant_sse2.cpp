// SSE2 member of the fused forward kernel of four 4x4 blocks. Two blocks
// side by side go through each pass together in 16-bit lanes: for
// residuals of 8-bit samples no coefficient leaves 16 bits (at most
// 36 x 255). The quantiser forms the low 32 bits of |c| q from 16-bit
// products of q's halves, as |c| has 15 bits at most.
#include <emmintrin.h>

#include "residual/tq_kernels.h"

namespace {

// The 4x4 transform's butterfly over four registers, 16-bit lanes.
void fdct4(__m128i x0, __m128i x1, __m128i x2, __m128i x3, __m128i* y) {
  const __m128i s03 = _mm_add_epi16(x0, x3), d03 = _mm_sub_epi16(x0, x3);
  const __m128i s12 = _mm_add_epi16(x1, x2), d12 = _mm_sub_epi16(x1, x2);
  y[0] = _mm_add_epi16(s03, s12);
  y[1] = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
  y[2] = _mm_sub_epi16(s03, s12);
  y[3] = _mm_sub_epi16(_mm_sub_epi16(d03, d12), d12);
}

// Four registers of two 4x4 blocks (lanes 0..3 the left block, 4..7 the
// right one) transposed within each block.
void transpose_pair(const __m128i* r, __m128i* o) {
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i t2 = _mm_unpackhi_epi16(r[0], r[1]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a01 = _mm_unpacklo_epi32(t0, t1), a23 = _mm_unpackhi_epi32(t0, t1);
  const __m128i b01 = _mm_unpacklo_epi32(t2, t3), b23 = _mm_unpackhi_epi32(t2, t3);
  o[0] = _mm_unpacklo_epi64(a01, b01);
  o[1] = _mm_unpackhi_epi64(a01, b01);
  o[2] = _mm_unpacklo_epi64(a23, b23);
  o[3] = _mm_unpackhi_epi64(a23, b23);
}

// The low or the high 16 bits of four 32-bit lanes, twice over.
__m128i low_halves(__m128i v) {
  const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
  return _mm_packs_epi32(l, l);
}
__m128i high_halves(__m128i v) {
  const __m128i h = _mm_srai_epi32(v, 16);
  return _mm_packs_epi32(h, h);
}

}  // namespace

uint32_t tq_fquant4x4x4_sse2(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                             const int32_t* q, const int32_t* round, int32_t shift,
                             const int32_t* d, int32_t per) {
  const __m128i sh = _mm_cvtsi32_si128(shift), pv = _mm_cvtsi32_si128(per);
  const __m128i eight = _mm_set1_epi32(8), z = _mm_setzero_si128();
  __m128i q_lo[4], q_hi[4];
  for (int u = 0; u < 4; ++u) {
    const __m128i qv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q) + u);
    q_lo[u] = low_halves(qv);
    q_hi[u] = high_halves(qv);
  }
  uint32_t mask = 0;
  for (int h = 0; h < 2; ++h) {
    __m128i r[4], x[4], y[4], m[4], o[4];
    for (int i = 0; i < 4; ++i)
      r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(resid + 64 * h + 16 * i));
    transpose_pair(r, x);  // x[k]: column k of each block
    fdct4(x[0], x[1], x[2], x[3], y);
    transpose_pair(y, m);  // m[i]: row i of each block after the row pass
    fdct4(m[0], m[1], m[2], m[3], o);
    dc[2 * h] = int16_t(_mm_extract_epi16(o[0], 0));
    dc[2 * h + 1] = int16_t(_mm_extract_epi16(o[0], 4));
    __m128i rest[2] = {z, z}, row0[2] = {z, z};
    for (int u = 0; u < 4; ++u) {
      const __m128i s16 = _mm_srai_epi16(o[u], 15);
      const __m128i a = _mm_sub_epi16(_mm_xor_si128(o[u], s16), s16);
      const __m128i lo = _mm_mullo_epi16(a, q_lo[u]);
      const __m128i hi = _mm_add_epi16(_mm_mulhi_epu16(a, q_lo[u]), _mm_mullo_epi16(a, q_hi[u]));
      const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round) + u);
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d) + u);
      const __m128i prod[2] = {_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)};
      const __m128i sign[2] = {_mm_unpacklo_epi16(s16, s16), _mm_unpackhi_epi16(s16, s16)};
      for (int b = 0; b < 2; ++b) {
        const __m128i l = _mm_srl_epi32(_mm_add_epi32(prod[b], rv), sh);
        const __m128i v = _mm_sub_epi32(_mm_xor_si128(l, sign[b]), sign[b]);
        const int blk = 2 * h + b;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(level + 16 * blk) + u, v);
        const __m128i p = _mm_sll_epi32(_mm_madd_epi16(v, dv), pv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 16 * blk) + u,
                         _mm_srai_epi32(_mm_add_epi32(p, eight), 4));
        if (u)
          rest[b] = _mm_or_si128(rest[b], l);
        else
          row0[b] = l;
      }
    }
    // Coefficient 0 is lane 0 of the first row.
    const __m128i not_first = _mm_set_epi32(-1, -1, -1, 0);
    for (int b = 0; b < 2; ++b) {
      const __m128i ac = _mm_or_si128(rest[b], _mm_and_si128(row0[b], not_first));
      const __m128i all = _mm_or_si128(rest[b], row0[b]);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(ac, z)) != 0xFFFF) mask |= 16u << (2 * h + b);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(all, z)) != 0xFFFF) mask |= 1u << (2 * h + b);
    }
  }
  return mask;
}
