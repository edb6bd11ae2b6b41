// SSE2 members of the premultiplying RGBQ fetch. P = floor(b·a / 128) is the
// high half of the signed product of 128·b and 4·a (exact while a stays at
// or below 8191, which the alpha limit keeps); rows are then interleaved in
// pairs and multiplied by pairs of weights into 32-bit sums, shifted and
// packed with saturation: the same integers as the plain members, four
// pixels a step.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>

#include "rgbq_fetch.h"

namespace warp {
namespace {

inline __m128i weightPair(int32_t a, int32_t b) {
  return _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}

// Four alpha samples limited to the exact range, as signed words.
inline __m128i alpha4(const uint16_t* a) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
  return _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(kRgbqPremulAlphaMax)));
}

// The premultiplied words of four pixels: pixels 0-1 in lo, 2-3 in hi.
inline void premul4(const uint8_t* row, __m128i a, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  const __m128i a4 = _mm_slli_epi16(a, 2);
  const __m128i aa = _mm_unpacklo_epi16(a4, a4);  // a0 a0 a1 a1 a2 a2 a3 a3
  const __m128i a01 = _mm_unpacklo_epi32(aa, aa), a23 = _mm_unpackhi_epi32(aa, aa);
  *lo = _mm_mulhi_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(b, zero), 7), a01);
  *hi = _mm_mulhi_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(b, zero), 7), a23);
}

inline int16_t sat16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

void copySse2(int16_t* colour, int16_t* alpha, const uint8_t* row, const uint16_t* arow,
              int32_t pixels) {
  int32_t x = 0;
  for (; x + 4 <= pixels; x += 4) {
    const __m128i a = alpha4(arow + x);
    __m128i lo, hi;
    premul4(row + 4 * x, a, &lo, &hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + 4 * x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + 4 * x + 8), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + x), _mm_slli_epi16(a, 2));
  }
  for (; x < pixels; ++x) {
    const int32_t a = std::min<int32_t>(arow[x], kRgbqPremulAlphaMax);
    for (int ch = 0; ch < 4; ++ch)
      colour[4 * x + ch] = static_cast<int16_t>((row[4 * x + ch] * a) >> 7);
    alpha[x] = static_cast<int16_t>(4 * a);
  }
}

// Adds rows ra, rb (weights in wp) of four pixels to the colour sums c[4]
// (words 0-3, 4-7, 8-11, 12-15) and the alpha sums s.
inline void madd2(const uint8_t* ra, const uint16_t* aa, const uint8_t* rb, const uint16_t* ab,
                  __m128i wp, __m128i c[4], __m128i* s) {
  const __m128i xa = alpha4(aa), xb = alpha4(ab);
  __m128i alo, ahi, blo, bhi;
  premul4(ra, xa, &alo, &ahi);
  premul4(rb, xb, &blo, &bhi);
  c[0] = _mm_add_epi32(c[0], _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), wp));
  c[1] = _mm_add_epi32(c[1], _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), wp));
  c[2] = _mm_add_epi32(c[2], _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), wp));
  c[3] = _mm_add_epi32(c[3], _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), wp));
  *s = _mm_add_epi32(*s, _mm_madd_epi16(_mm_unpacklo_epi16(xa, xb), wp));
}

// Whether every 32-bit lane sum is exact for these weights (P at most
// 16318, alpha at most 8191); heavier row sets take the 64-bit plain loop.
bool fitsInt32(const int32_t* w, int count) {
  int64_t mag = 0;
  for (int i = 0; i < count; ++i) mag += std::abs(static_cast<int16_t>(w[i]));
  return mag * 16318 < (int64_t(1) << 31) && mag * 8191 < (int64_t(1) << 31);
}

void pitchedSse2(int16_t* colour, int16_t* alpha, const uint8_t* row0, int32_t pitch,
                 const uint16_t* arow0, int32_t apitch, int32_t pixels, const int32_t* w,
                 int count) {
  int32_t x = 0;
  if (count <= 16 && fitsInt32(w, count)) {
    __m128i wp[8];
    for (int p = 0; 2 * p < count; ++p)
      wp[p] = weightPair(w[2 * p], 2 * p + 1 < count ? w[2 * p + 1] : 0);
    for (; x + 4 <= pixels; x += 4) {
      __m128i c[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
      __m128i s = _mm_setzero_si128();
      for (int i = 0; i < count; i += 2) {
        const ptrdiff_t j = i + 1 < count ? i + 1 : i;  // an odd row pairs with itself
        madd2(row0 + i * static_cast<ptrdiff_t>(pitch) + 4 * x,
              arow0 + i * static_cast<ptrdiff_t>(apitch) + x, row0 + j * pitch + 4 * x,
              arow0 + j * apitch + x, wp[i / 2], c, &s);
      }
      const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(c[0], 14), _mm_srai_epi32(c[1], 14));
      const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(c[2], 14), _mm_srai_epi32(c[3], 14));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + 4 * x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + 4 * x + 8), hi);
      const __m128i as = _mm_srai_epi32(s, 12);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + x), _mm_packs_epi32(as, as));
    }
  }
  for (; x < pixels; ++x) {
    int64_t sc[4] = {0, 0, 0, 0}, sa = 0;
    for (int i = 0; i < count; ++i) {
      const int32_t wi = static_cast<int16_t>(w[i]);
      const uint8_t* b = row0 + static_cast<ptrdiff_t>(i) * pitch + 4 * x;
      const int32_t a =
          std::min<int32_t>(arow0[static_cast<ptrdiff_t>(i) * apitch + x], kRgbqPremulAlphaMax);
      for (int ch = 0; ch < 4; ++ch) sc[ch] += int64_t(wi) * ((b[ch] * a) >> 7);
      sa += int64_t(wi) * a;
    }
    for (int ch = 0; ch < 4; ++ch) colour[4 * x + ch] = sat16(sc[ch] >> 14);
    alpha[x] = sat16(sa >> 12);
  }
}

}  // namespace

void rgbqPremulInitSse2(rgbq_premul_routines* t) {
  t->copy = copySse2;
  t->pitched = pitchedSse2;
}

}  // namespace warp
