// AVX2 members of the block-matching kernels: 16-sample blocks two rows to
// a register; the narrower blocks keep the SSE2 sums. Each function that
// uses AVX2 says so itself (a target attribute).
#include <immintrin.h>

#include "motion/match_kernels.h"
#include "motion/match_members.h"
#include "motion/sad_sse2.h"

namespace {

__attribute__((target("avx2"))) inline __m256i load16x2(const uint8_t* p, int32_t stride) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + stride),
                             reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("avx2"))) inline int32_t total(__m256i acc) {
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8)));
}

__attribute__((target("avx2"))) int32_t sad16(const uint8_t* a, int32_t as, const uint8_t* b,
                                              int32_t bs) {
  __m256i acc = _mm256_setzero_si256();
  for (int r = 0; r < 16; r += 2)
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(load16x2(a + ptrdiff_t(r) * as, as),
                                                load16x2(b + ptrdiff_t(r) * bs, bs)));
  return total(acc);
}

__attribute__((target("avx2"))) int32_t avg16(const uint8_t* a, int32_t as, const uint8_t* b,
                                              int32_t bs, const uint8_t* cur, int32_t cs) {
  __m256i acc = _mm256_setzero_si256();
  for (int r = 0; r < 16; r += 2) {
    const __m256i m =
        _mm256_avg_epu8(load16x2(a + ptrdiff_t(r) * as, as), load16x2(b + ptrdiff_t(r) * bs, bs));
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(m, load16x2(cur + ptrdiff_t(r) * cs, cs)));
  }
  return total(acc);
}

struct Avx2Sad {
  template <int N>
  static int32_t block(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) {
    if constexpr (N == 16) return sad16(a, as, b, bs);
    return avce_sse2::Sse2Sad::block<N>(a, as, b, bs);
  }
  template <int N>
  static int32_t avg(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, const uint8_t* cur,
                     int32_t cs) {
    if constexpr (N == 16) return avg16(a, as, b, bs, cur, cs);
    return avce_sse2::Sse2Sad::avg<N>(a, as, b, bs, cur, cs);
  }
};

}  // namespace

void avce_match_kernels_avx2(avce_match_kernels* k) {
  using M = avce_match_members<Avx2Sad>;
  k->sad_16x16 = M::sad_16x16;
  k->sad_16x16_at = M::sad_at<16>;
  k->sad_search_16x16 = M::search<16>;
  k->sad_search9_16x16 = M::search9<16>;
  k->sad_avg_16x16 = M::sad_avg<16>;
  k->sad_qpel_16x16 = M::sad_qpel<16>;
  k->sad_hpel_search_16x16 = M::subpel_search<16, false>;
  k->sad_hpel_refine_16x16 = M::refine<16, false>;
  k->sad_qpel_search_16x16 = M::subpel_search<16, true>;
  k->sad_qpel_refine_16x16 = M::refine<16, true>;
}
