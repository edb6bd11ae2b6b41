// SSE2 members of the premultiplying 10-bit fetch (the copy, the two-row
// sum and the filters' row sums), two pixel pairs a step.
// Where the words are at most 4095 and the alpha at most 4096 (opaque), the
// premultiplied words (s − level)·a >> 9 lie within 16 bits and each
// weighted two-row sum within 32, so 16-bit multiplies, multiply-adds and
// saturating packs give the plain members' 64-bit integers exactly. Steps
// with any word or alpha beyond that go to the plain member.
#include <emmintrin.h>

#include "w210_fetch.h"

namespace warp {
namespace {

// Levels and line offsets by word: Y0 U Y1 V.
inline __m128i levels() { return _mm_setr_epi16(64, 512, 64, 512, 64, 512, 64, 512); }
inline __m128i offsets() { return _mm_setr_epi32(512, 4096, 512, 4096); }

// The alpha of each colour word of two pairs: a0 a0 a1 a0 a2 a2 a3 a2 (the
// chroma takes its pair's even alpha).
inline __m128i alphaByWord(__m128i a) {
  return _mm_unpacklo_epi64(_mm_shufflelo_epi16(a, _MM_SHUFFLE(0, 1, 0, 0)),
                            _mm_shufflelo_epi16(_mm_srli_si128(a, 4), _MM_SHUFFLE(0, 1, 0, 0)));
}

// True when the 8 words are at most 4095 and the 4 alpha samples at most 4096.
inline bool inRange(__m128i s, __m128i a) {
  const __m128i over = _mm_or_si128(_mm_and_si128(s, _mm_set1_epi16(static_cast<int16_t>(0xF000))),
                                    _mm_subs_epu16(_mm_unpacklo_epi64(a, a), _mm_set1_epi16(4096)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) == 0xFFFF;
}

// (s − level)·a >> 9 of the 8 words, as 32-bit lanes (words 0–3, 4–7).
inline void premul(__m128i s, __m128i a, __m128i& lo, __m128i& hi) {
  const __m128i d = _mm_sub_epi16(s, levels());
  const __m128i aw = alphaByWord(a);
  const __m128i pl = _mm_mullo_epi16(d, aw), ph = _mm_mulhi_epi16(d, aw);
  lo = _mm_srai_epi32(_mm_unpacklo_epi16(pl, ph), 9);
  hi = _mm_srai_epi32(_mm_unpackhi_epi16(pl, ph), 9);
}

inline __m128i loadColour(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i loadAlpha(const uint16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

void premulCopySse2(int32_t pixels, int16_t* colour, const uint16_t* src, int16_t* alpha,
                    const uint16_t* arow) {
  int32_t x = 0;
  for (; x + 4 <= pixels; x += 4) {
    const __m128i s = loadColour(src + 2 * x), a = loadAlpha(arow + x);
    if (!inRange(s, a)) {
      w210PremulCopyPlain(4, colour + 2 * x, src + 2 * x, alpha + x, arow + x);
      continue;
    }
    __m128i lo, hi;
    premul(s, a, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + 2 * x),
                     _mm_packs_epi32(_mm_add_epi32(lo, offsets()), _mm_add_epi32(hi, offsets())));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + x), _mm_slli_epi16(a, 2));
  }
  if (x < pixels) w210PremulCopyPlain(pixels - x, colour + 2 * x, src + 2 * x, alpha + x, arow + x);
}

void premulSum2Sse2(int16_t* colour, int32_t pixels, const uint16_t* row0, int32_t pitch,
                    int16_t* alpha, const uint16_t* arow0, int32_t apitch, int32_t w0, int32_t w1) {
  const __m128i w = _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16) | static_cast<uint16_t>(w0)));
  const uint16_t* row1 = row0 + pitch;
  const uint16_t* arow1 = arow0 + apitch;
  int32_t x = 0;
  for (; x + 4 <= pixels; x += 4) {
    const __m128i s0 = loadColour(row0 + 2 * x), s1 = loadColour(row1 + 2 * x);
    const __m128i a0 = loadAlpha(arow0 + x), a1 = loadAlpha(arow1 + x);
    if (!inRange(s0, a0) || !inRange(s1, a1)) {
      w210PremulSum2Plain(colour + 2 * x, 4, row0 + 2 * x, pitch, alpha + x, arow0 + x, apitch, w0,
                          w1);
      continue;
    }
    __m128i lo0, hi0, lo1, hi1;
    premul(s0, a0, lo0, hi0);
    premul(s1, a1, lo1, hi1);
    // Within 16 bits here: |p| ≤ 4031 · 4096 / 512.
    const __m128i p0 = _mm_packs_epi32(lo0, hi0), p1 = _mm_packs_epi32(lo1, hi1);
    const __m128i ylo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p0, p1), w), 14);
    const __m128i yhi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p0, p1), w), 14);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + 2 * x),
                     _mm_packs_epi32(_mm_add_epi32(ylo, offsets()), _mm_add_epi32(yhi, offsets())));
    const __m128i as = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a0, a1), w), 12);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + x), _mm_packs_epi32(as, as));
  }
  if (x < pixels)
    w210PremulSum2Plain(colour + 2 * x, pixels - x, row0 + 2 * x, pitch, alpha + x, arow0 + x,
                        apitch, w0, w1);
}

// The filters' rows: with the taps' magnitudes at most 65536 in all, every
// partial sum of taps times premultiplied words stays within 32 bits.
void premulRowsSse2(const uint16_t* const* rows, const uint16_t* const* alpha,
                    const int32_t* weights, int32_t count, int16_t* colour, int16_t* alpha_out,
                    int32_t pixels) {
  int32_t magnitude = 0;
  for (int32_t r = 0; r < count; ++r) {
    const int32_t w = static_cast<int16_t>(weights[r]);
    magnitude += w < 0 ? -w : w;
  }
  if (count > 16 || magnitude > 65536)
    return w210PremulRowsPlain(rows, alpha, weights, count, colour, alpha_out, pixels);
  // Weights two rows at a time; an odd last row pairs with a zero weight.
  __m128i wp[8];
  for (int32_t r = 0; r < count; r += 2) {
    const uint16_t w0 = static_cast<uint16_t>(weights[r]);
    const uint16_t w1 = r + 1 < count ? static_cast<uint16_t>(weights[r + 1]) : 0;
    wp[r / 2] = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | w0));
  }
  int32_t x = 0;
  for (; x + 4 <= pixels; x += 4) {
    __m128i p[16], a[16];
    bool ok = true;
    for (int32_t r = 0; r < count; ++r) {
      const __m128i s = loadColour(rows[r] + 2 * x);
      a[r] = loadAlpha(alpha[r] + x);
      if (!inRange(s, a[r])) {
        ok = false;
        break;
      }
      __m128i lo, hi;
      premul(s, a[r], lo, hi);
      p[r] = _mm_packs_epi32(lo, hi);  // within 16 bits, as in the two-row sum
    }
    if (!ok) {
      const uint16_t* rs[16];
      const uint16_t* as[16];
      for (int32_t r = 0; r < count; ++r) rs[r] = rows[r] + 2 * x, as[r] = alpha[r] + x;
      w210PremulRowsPlain(rs, as, weights, count, colour + 2 * x, alpha_out + x, 4);
      continue;
    }
    if (count & 1) p[count] = a[count] = _mm_setzero_si128();
    __m128i ylo = _mm_setzero_si128(), yhi = ylo, as = ylo;
    for (int32_t r = 0; r < count; r += 2) {
      const __m128i w = wp[r / 2];
      ylo = _mm_add_epi32(ylo, _mm_madd_epi16(_mm_unpacklo_epi16(p[r], p[r + 1]), w));
      yhi = _mm_add_epi32(yhi, _mm_madd_epi16(_mm_unpackhi_epi16(p[r], p[r + 1]), w));
      as = _mm_add_epi32(as, _mm_madd_epi16(_mm_unpacklo_epi16(a[r], a[r + 1]), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + 2 * x),
                     _mm_packs_epi32(_mm_add_epi32(_mm_srai_epi32(ylo, 14), offsets()),
                                     _mm_add_epi32(_mm_srai_epi32(yhi, 14), offsets())));
    as = _mm_srai_epi32(as, 12);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha_out + x), _mm_packs_epi32(as, as));
  }
  if (x < pixels) {
    const uint16_t* rs[16];
    const uint16_t* as[16];
    for (int32_t r = 0; r < count; ++r) rs[r] = rows[r] + 2 * x, as[r] = alpha[r] + x;
    w210PremulRowsPlain(rs, as, weights, count, colour + 2 * x, alpha_out + x, pixels - x);
  }
}

}  // namespace

void w210PremulInitSse2(w210_fetch_routines* t) {
  t->premul_copy = premulCopySse2;
  t->premul_sum2 = premulSum2Sse2;
  t->premul_rows = premulRowsSse2;
}

}  // namespace warp
