// SSE2 members of the block-matching kernels (motion/sad_sse2.h). The 2x2
// searches stay plain: a block of four samples gains nothing from wide
// registers. Two side-by-side 8x8 blocks at one motion are one 16-sample
// row a step, psadbw keeping each block's sum in its own half.
#include "motion/match_kernels.h"
#include "motion/match_members.h"
#include "motion/sad_sse2.h"

namespace {

avce_sad_pair avg8_twin(const uint8_t* a, const uint8_t* b, int32_t stride, const uint8_t* cur,
                        int32_t cur_stride) {
  using avce_sse2::load16;
  __m128i acc = _mm_setzero_si128();
  avce_sse2::unrolled<8, 1>([&](int r) {
    const __m128i m =
        _mm_avg_epu8(load16(a + ptrdiff_t(r) * stride), load16(b + ptrdiff_t(r) * stride));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(m, load16(cur + ptrdiff_t(r) * cur_stride)));
  });
  return {_mm_cvtsi128_si32(acc), _mm_cvtsi128_si32(_mm_srli_si128(acc, 8))};
}

// The four blocks of a macroblock: the two pairs side by side.
avce_sad_quad avg8_quad(const uint8_t* a, const uint8_t* b, int32_t stride, const uint8_t* cur,
                        int32_t cur_stride) {
  const ptrdiff_t below = ptrdiff_t(8) * stride;
  const avce_sad_pair top = avg8_twin(a, b, stride, cur, cur_stride);
  const avce_sad_pair bottom =
      avg8_twin(a + below, b + below, stride, cur + ptrdiff_t(8) * cur_stride, cur_stride);
  return {top.left, top.right, bottom.left, bottom.right};
}

}  // namespace

void avce_match_kernels_sse2(avce_match_kernels* k) {
  avce_match_members<avce_sse2::Sse2Sad>::fill_full(k);
  avce_match_members<avce_sse2::Sse2Sad>::fill_subpel(k);
  k->sad_avg_8x8_twin = avg8_twin;
  k->sad_avg_8x8_quad = avg8_quad;
}
