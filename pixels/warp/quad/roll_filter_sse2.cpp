// SSE2 members of roll's line filters: a pixel pair (eight bytes) a step,
// source lines taken in pairs by the 16-bit multiply-add; an odd last pixel
// is read and written alone, so the source line is never overrun.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "quad/roll.h"

namespace warp {
namespace {

// Filters N source lines into signed 16-bit quad samples, two pixels at a time. Each step loads a
// pixel pair from every line, widens the bytes to words, premultiplies them for straight sources,
// and adds the weighted lines into two 32-bit sums, one for each pixel. The sums are then shifted
// to the quad line's scale and packed. The init function at the end installs one instance for each
// slot and source kind.
__attribute__((target("sse2"))) inline __m128i loadPixels(const uint8_t* p, bool pair) {
  const __m128i z = _mm_setzero_si128();
  int32_t one;
  if (!pair) std::memcpy(&one, p, 4);
  const __m128i v =
      pair ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)) : _mm_cvtsi32_si128(one);
  return _mm_unpacklo_epi8(v, z);  // V U Y A of pixel 0, then pixel 1
}

// The words a straight line contributes: premultiplied V U Y (floored) and
// the Q14 alpha.
__attribute__((target("sse2"))) inline __m128i premulWords(__m128i w) {
  // The alpha lanes subtract 0, and their product is thrown away by the final mask, which puts the
  // Q14 alpha there instead.
  const __m128i offs = _mm_setr_epi16(128, 128, 16, 0, 128, 128, 16, 0);
  const __m128i alpha_lane = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
  __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, 0xFF), 0xFF);
  // 257 * 255 = 65535 just fits an unsigned word, so the shift must be the logical one: full alpha
  // gives 16383.
  a = _mm_srli_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(257)), 2);
  const __m128i d = _mm_sub_epi16(w, offs);
  // The low and high product halves interleave into signed 32-bit products. Shifting by 9 turns
  // Q14 into 32 times the 8-bit scale: luma 235 at full alpha gives (219 * 16383) >> 9 = 7007.
  const __m128i lo = _mm_mullo_epi16(d, a), hi = _mm_mulhi_epi16(d, a);
  const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 9);
  const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 9);
  const __m128i p = _mm_packs_epi32(p0, p1);
  return _mm_or_si128(_mm_andnot_si128(alpha_lane, p), _mm_and_si128(alpha_lane, a));
}

template <int N, bool Premul>
__attribute__((target("sse2"))) void filterSse2(int16_t* quad, const uint8_t* const* rows,
                                                const int16_t* taps, int32_t pixels) {
  constexpr int pairs = (N + 1) / 2;
  __m128i coef[pairs];
  for (int j = 0; j < pairs; ++j) {
    // With N = 1 the missing second line is a zero tap on zero words, so one multiply-add form
    // serves every N.
    const int16_t c0 = taps[2 * j], c1 = 2 * j + 1 < N ? taps[2 * j + 1] : 0;
    // The first tap sits in the low word, matching the unpack order of w0 and w1 below. The cast
    // to uint16_t keeps a negative c0 from spreading its sign bits over c1.
    coef[j] = _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(uint16_t(c1)) << 16) | uint16_t(c0)));
  }
  const __m128i alpha_lane = _mm_setr_epi32(0, 0, 0, -1);
  const __m128i offs = _mm_setr_epi32(32 * 128, 32 * 128, 32 * 16, 0);
  for (int32_t x = 0; x < pixels; x += 2) {
    const bool pair = x + 1 < pixels;
    __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128();
    for (int j = 0; j < pairs; ++j) {
      __m128i w0 = loadPixels(rows[2 * j] + 4 * static_cast<ptrdiff_t>(x), pair);
      __m128i w1 = 2 * j + 1 < N ? loadPixels(rows[2 * j + 1] + 4 * static_cast<ptrdiff_t>(x), pair)
                                 : _mm_setzero_si128();
      if constexpr (Premul) {
        w0 = premulWords(w0);
        if (2 * j + 1 < N) w1 = premulWords(w1);
      }
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(w0, w1), coef[j]));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(w0, w1), coef[j]));
    }
    __m128i r0, r1;
    if constexpr (Premul) {
      // The shift comes before the offset is added back, in the same order as the plain filter, so
      // both floor alike.
      r0 = _mm_add_epi32(_mm_srai_epi32(s0, 14), offs);
      r1 = _mm_add_epi32(_mm_srai_epi32(s1, 14), offs);
    } else {
      // Colour floor(s / 512); alpha floor(257 s / 65536).
      const __m128i a0 = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(s0, 8), s0), 16);
      // 257 * s is formed as 256 * s + s because SSE2 has no 32-bit low multiply. An opaque sum of
      // 255 * 16384 gives 1073725440, inside 32 bits, and 16383 after the shift.
      const __m128i a1 = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(s1, 8), s1), 16);
      r0 = _mm_or_si128(_mm_andnot_si128(alpha_lane, _mm_srai_epi32(s0, 9)),
                        _mm_and_si128(alpha_lane, a0));
      r1 = _mm_or_si128(_mm_andnot_si128(alpha_lane, _mm_srai_epi32(s1, 9)),
                        _mm_and_si128(alpha_lane, a1));
    }
    const __m128i out = _mm_packs_epi32(r0, r1);
    // A lone last pixel stores only eight bytes, leaving the following quad entry untouched.
    if (pair)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(quad + 4 * x), out);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(quad + 4 * x), out);
  }
}

}  // namespace

// Slot h gets the filter of 2h lines and slot 0 the single line, the numbering rollKernel indexes
// with H.
void rollFilterInitSse2(roll_filter_routines* t) {
  t->filter[0] = filterSse2<1, false>;
  t->filter[1] = filterSse2<2, false>;
  t->filter[2] = filterSse2<4, false>;
  t->filter[3] = filterSse2<6, false>;
  t->filter[4] = filterSse2<8, false>;
  t->filter[5] = filterSse2<10, false>;
  t->premul_filter[0] = filterSse2<1, true>;
  t->premul_filter[1] = filterSse2<2, true>;
  t->premul_filter[2] = filterSse2<4, true>;
  t->premul_filter[3] = filterSse2<6, true>;
  t->premul_filter[4] = filterSse2<8, true>;
  t->premul_filter[5] = filterSse2<10, true>;
}

}  // namespace warp
