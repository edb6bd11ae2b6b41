// SSE2 member of crawl's six-tap sums: a column pair (two quad entries,
// eight words) a step. Each tap multiplies the pair's entries at once, the
// chroma tap on the V and U words and the luma tap on Y and A, into exact
// 32-bit sums; an odd last column is taken alone.
#include <emmintrin.h>

#include "quad/crawl.h"

namespace warp {
namespace {

__attribute__((target("sse2"))) void sixtapSse2(int32_t* sums, const int16_t* quad,
                                                const int16_t* R, const int16_t* C, int32_t cols) {
  __m128i taps[6];
  for (int j = -2; j <= 3; ++j) {
    const int16_t c = C[7 + j], r = R[7 + j];
    taps[j + 2] = _mm_setr_epi16(c, c, r, r, c, c, r, r);
  }
  int32_t x = 0;
  for (; x + 1 < cols; x += 2) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int j = -2; j <= 3; ++j) {
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quad + 4 * (x + j)));
      const __m128i pl = _mm_mullo_epi16(q, taps[j + 2]), ph = _mm_mulhi_epi16(q, taps[j + 2]);
      lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(pl, ph));
      hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(pl, ph));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * x + 4), hi);
  }
  if (x < cols) {
    __m128i lo = _mm_setzero_si128();
    for (int j = -2; j <= 3; ++j) {
      const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(quad + 4 * (x + j)));
      const __m128i pl = _mm_mullo_epi16(q, taps[j + 2]), ph = _mm_mulhi_epi16(q, taps[j + 2]);
      lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(pl, ph));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * x), lo);
  }
}

}  // namespace

void crawlSpanInitSse2(crawl_span_routines* t) { t->sixtap = sixtapSse2; }

}  // namespace warp
