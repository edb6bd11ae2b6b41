// SSE2 members of crawl's span sums: a column pair (two quad entries, eight
// words) a step, into exact 32-bit sums; an odd last column is taken alone.
// Six-tap: each tap multiplies the pair's entries at once, the chroma tap on
// the V and U words and the luma tap on Y and A.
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

// Words times unsigned 16-bit weights, exact in 32 bits: the low four
// products and the high four.
struct Products {
  __m128i lo, hi;
};
__attribute__((target("sse2"))) inline Products mulU16(__m128i v, __m128i w) {
  const __m128i pl = _mm_mullo_epi16(v, w), ph = _mm_mulhi_epu16(v, w);
  return {_mm_unpacklo_epi16(pl, ph), _mm_unpackhi_epi16(pl, ph)};
}
__attribute__((target("sse2"))) inline __m128i load8(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The weights 65536 - f and 65536 - h do not fit 16 bits: they are taken as
// 65535 - f plus one more of the sample.
__attribute__((target("sse2"))) void linearSse2(int32_t* sums, const int16_t* quad, int32_t f,
                                                int32_t h, int32_t chroma_offset, int32_t cols) {
  const __m128i wf0 = _mm_set1_epi16(static_cast<int16_t>(65535 - f));
  const __m128i wf1 = _mm_set1_epi16(static_cast<int16_t>(f));
  const __m128i wh0 = _mm_set1_epi16(static_cast<int16_t>(65535 - h));
  const __m128i wh2 = _mm_set1_epi16(static_cast<int16_t>(h));
  const __m128i z = _mm_setzero_si128();
  const __m128i chroma_lanes = _mm_setr_epi32(-1, -1, 0, 0);
  int32_t x = 0;
  for (; x + 1 < cols; x += 2) {
    const int16_t* q = quad + 4 * x;
    const int16_t* k = q + 4 * chroma_offset;
    const __m128i e0 = load8(q), e1 = load8(q + 4);
    const Products a0 = mulU16(e0, wf0), a1 = mulU16(e1, wf1);
    const __m128i l_lo = _mm_add_epi32(_mm_add_epi32(a0.lo, a1.lo), _mm_unpacklo_epi16(e0, z));
    const __m128i l_hi = _mm_add_epi32(_mm_add_epi32(a0.hi, a1.hi), _mm_unpackhi_epi16(e0, z));
    const __m128i c0 = load8(k), c1 = load8(k + 4), c2 = load8(k + 8);
    const Products b0 = mulU16(c0, wh0), b2 = mulU16(c2, wh2);
    const __m128i c_lo = _mm_add_epi32(
        _mm_add_epi32(b0.lo, b2.lo),
        _mm_add_epi32(_mm_unpacklo_epi16(c0, z), _mm_slli_epi32(_mm_unpacklo_epi16(c1, z), 16)));
    const __m128i c_hi = _mm_add_epi32(
        _mm_add_epi32(b0.hi, b2.hi),
        _mm_add_epi32(_mm_unpackhi_epi16(c0, z), _mm_slli_epi32(_mm_unpackhi_epi16(c1, z), 16)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(sums + 4 * x),
        _mm_or_si128(_mm_and_si128(chroma_lanes, c_lo), _mm_andnot_si128(chroma_lanes, l_lo)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(sums + 4 * x + 4),
        _mm_or_si128(_mm_and_si128(chroma_lanes, c_hi), _mm_andnot_si128(chroma_lanes, l_hi)));
  }
  // An odd last column alone, reading no entry it does not need.
  if (x < cols) {
    const int16_t* q0 = quad + 4 * x;
    const int16_t* k = q0 + 4 * chroma_offset;
    int32_t* s = sums + 4 * x;
    s[3] = q0[3] * (65536 - f) + q0[7] * f;
    s[2] = q0[2] * (65536 - f) + q0[6] * f;
    s[1] = k[1] * (65536 - h) + k[5] * 65536 + k[9] * h;
    s[0] = k[0] * (65536 - h) + k[4] * 65536 + k[8] * h;
  }
}

}  // namespace

void crawlSpanInitSse2(crawl_span_routines* t) {
  t->sixtap = sixtapSse2;
  t->linear = linearSse2;
}

}  // namespace warp
