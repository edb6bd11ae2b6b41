// SSE2 member of the fused forward kernel of one 4x4 block: a block that
// the bound on its residual shows to quantise to nothing returns before
// the transform; the others go through the SSE2 transform and quantiser
// and keep their outputs only when a level survives.
#include <emmintrin.h>

#include <cstring>

#include "residual/fquant_zero.h"
#include "residual/tq_kernels.h"

uint32_t tq_fquant4x4_sse2(int32_t* coef, int32_t* level, const int16_t* resid, const int32_t* q,
                           const int32_t* round, int32_t shift, const int32_t* d, int32_t per) {
  const auto row = [&](int k) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(resid + 16 * k));
  };
  if (tq_fquant_zero::block4x4_quantises_to_zero(
          _mm_unpacklo_epi64(row(0), row(1)), _mm_unpacklo_epi64(row(2), row(3)), q, round, shift))
    return 0;
  alignas(16) int32_t c[16], l[16];
  tq_fdct4x4_sse2(c, resid);
  tq_quant4x4_sse2(c, q, l, round, shift, d, per);
  const __m128i* lv = reinterpret_cast<const __m128i*>(l);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_load_si128(lv), _mm_load_si128(lv + 1)),
                                   _mm_or_si128(_mm_load_si128(lv + 2), _mm_load_si128(lv + 3)));
  if (tq_fquant_zero::all_zero(any)) return 0;
  std::memcpy(coef, c, sizeof(c));
  std::memcpy(level, l, sizeof(l));
  return 1;
}
