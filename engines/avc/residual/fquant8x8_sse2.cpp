// SSE2 member of the fused forward kernel of an 8x8 block: both passes of
// the transform in 16-bit lanes, then the quantiser on the coefficients
// as they stand. For residuals of 8-bit samples no value of either pass
// leaves 16 bits (the largest gain is 8 per pass: at most 64 x 255 =
// 16320), so the column pass equals the one in 32-bit lanes and the
// quantiser's saturation to 32767 never acts.
#include <emmintrin.h>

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
