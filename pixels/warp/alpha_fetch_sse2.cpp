// SSE2 members of the alpha-plane fetch. Samples are unsigned 16-bit, the
// multiply-add signed: two rows are interleaved and multiplied by their pair
// of weights as signed words, and every sample with its top bit set adds
// 65536 times its weight back through a second multiply-add of those bits.
// The 32-bit sums are the plain member's, shifted and packed with
// saturation; eight samples a step, the rest by the scalar loop.
#include <emmintrin.h>

#include <algorithm>

#include "alpha_fetch.h"

namespace warp {
namespace {

inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

__attribute__((target("sse2"))) void copySse2(int16_t* dst, const uint16_t* row, int32_t pixels) {
  // 4a saturates exactly where a exceeds 8191.
  const __m128i top = _mm_set1_epi16(8191);
  int32_t x = 0;
  for (; x + 8 <= pixels; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i over = _mm_subs_epu16(a, top);  // a - 8191 where positive
    const __m128i v = _mm_or_si128(
        _mm_slli_epi16(_mm_sub_epi16(a, over), 2),  // 4 min(a, 8191)
        _mm_andnot_si128(_mm_cmpeq_epi16(over, _mm_setzero_si128()), _mm_set1_epi16(3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), v);
  }
  for (; x < pixels; ++x) dst[x] = sat16(4 * int32_t(row[x]));
}

__attribute__((target("sse2"))) void weightedSse2(int16_t* dst, const uint16_t* const* rows,
                                                  const int16_t* w, int count, int32_t pixels) {
  int32_t x = 0;
  for (; x + 8 <= pixels; x += 8) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int i = 0; i < count; i += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + x));
      const bool two = i + 1 < count;
      const __m128i b = two ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i + 1] + x))
                            : _mm_setzero_si128();
      const int32_t w1 = two ? w[i + 1] : 0;
      const __m128i taps = _mm_set1_epi32(static_cast<int32_t>(
          (static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16) | static_cast<uint16_t>(w[i])));
      const __m128i pl = _mm_unpacklo_epi16(a, b), ph = _mm_unpackhi_epi16(a, b);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(pl, taps));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(ph, taps));
      lo = _mm_add_epi32(lo, _mm_slli_epi32(_mm_madd_epi16(_mm_srli_epi16(pl, 15), taps), 16));
      hi = _mm_add_epi32(hi, _mm_slli_epi32(_mm_madd_epi16(_mm_srli_epi16(ph, 15), taps), 16));
    }
    const __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 12), _mm_srai_epi32(hi, 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), v);
  }
  for (; x < pixels; ++x) {
    uint32_t s = 0;
    for (int i = 0; i < count; ++i) s += uint32_t(int32_t(w[i]) * int32_t(rows[i][x]));
    dst[x] = sat16(static_cast<int32_t>(s) >> 12);
  }
}

}  // namespace

void alphaFetchInitSse2(alpha_fetch_routines* t) {
  t->copy = copySse2;
  t->weighted = weightedSse2;
}

}  // namespace warp
