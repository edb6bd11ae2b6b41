// AVX2 members of the bodies that the converter modules use: 3-byte RGB to
// YUYV and YUYV or YUYVA to 4-byte RGB with alpha. Each 128-bit lane runs the
// SSE2 member's arithmetic on four pixels, so eight go a step; what is left
// of a row goes to the SSE2 member, which reads nothing past the row.
#include <immintrin.h>

#include <cstring>

#include "colour_kernels.h"
#include "colour_sets.h"

namespace colour {

namespace {

const ColourTable& sse2Table() {
  static const ColourTable t = [] {
    ColourTable r;
    colourInitPlain(&r);
    colourInitSse2(&r);
    return r;
  }();
  return t;
}

__attribute__((target("avx2"))) inline __m256i both(const void* p) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(static_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m128i loadu(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Per lane: [a0 a1 a2 a3], [b0 b1 b2 b3] -> [a0+a1, a2+a3, b0+b1, b2+b3].
__attribute__((target("avx2"))) inline __m256i pairSums(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

template <int Shift>
__attribute__((target("avx2"))) inline __m256i scaleDown(__m256i s, __m256i round) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(s, 9), round), Shift);
}

__attribute__((target("avx2"))) void rgb24ToYuyv(const uint8_t* s, uint8_t* d, uint32_t width,
                                                 const ForwardCoefs& k, uint8_t alpha) {
  const __m256i ky = both(k.y), ku = both(k.u), kv = both(k.v), yRound = both(k.yRound);
  const __m256i round = _mm256_set1_epi32(kChroma422Round);
  const __m256i zero = _mm256_setzero_si256();
  // Each pixel's three bytes into a 32-bit lane of its own, zero in the fourth.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                          1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  uint32_t x = 0;
  // Two 16-byte loads 12 bytes apart: the second ends 4 bytes past the eight
  // pixels, so a step runs while at least two more pixels follow in the row.
  for (; x + 10 <= width; x += 8, s += 24, d += 16) {
    const __m256i px = _mm256_shuffle_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(loadu(s)), loadu(s + 12), 1), spread);
    const __m256i lo = _mm256_unpacklo_epi8(px, zero), hi = _mm256_unpackhi_epi8(px, zero);
    const __m256i y =
        scaleDown<6>(pairSums(_mm256_madd_epi16(lo, ky), _mm256_madd_epi16(hi, ky)), yRound);
    const __m256i pairs =
        _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
    const __m256i c =
        scaleDown<7>(pairSums(_mm256_madd_epi16(pairs, ku), _mm256_madd_epi16(pairs, kv)), round);
    const __m256i w = _mm256_packs_epi32(y, _mm256_shuffle_epi32(c, _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256i o = _mm256_unpacklo_epi16(w, _mm256_srli_si256(w, 8));
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(o, o), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(b));
  }
  if (x < width) sse2Table().rgb24[kRgb24ToYuyv](s, d, width - x, k, alpha);
}

// 32-bit lanes of alpha values 0..255 moved to the alpha byte.
template <bool AlphaFirst>
__attribute__((target("avx2"))) inline __m256i placeAlpha(__m256i a) {
  return AlphaFirst ? a : _mm256_slli_epi32(a, 24);
}

template <YuvLayout Src, bool AlphaFirst, bool FullRange>
__attribute__((target("avx2"))) void yuyvToRgba(const uint8_t* s, const uint8_t* alphaSrc,
                                                uint8_t* d, uint32_t width, const InverseCoefs& k,
                                                uint8_t fill) {
  const __m256i kuv = both(k.uv), offset = both(k.offset);
  const __m256i yFactor = _mm256_set1_epi16(k.yFactor);
  const __m256i colourMask = _mm256_set1_epi32(AlphaFirst ? int32_t(0xFFFFFF00) : 0x00FFFFFF);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i fillBytes = placeAlpha<AlphaFirst>(_mm256_set1_epi32(fill));
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8, s += 16, d += 32) {
    const __m256i w = _mm256_cvtepu8_epi16(loadu(s));  // pixels 0-3 | 4-7
    const __m256i y = _mm256_packs_epi32(_mm256_and_si256(w, _mm256_set1_epi32(0xFFFF)), zero);
    const __m256i uv = _mm256_packs_epi32(_mm256_srli_epi32(w, 16), zero);
    const __m256i c0 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(uv, 0x00), kuv), 8);
    const __m256i c2 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(uv, 0x55), kuv), 8);
    __m256i alpha = fillBytes;
    if constexpr (Src == YuvLayout::YUYVA) {
      const __m128i a =
          _mm_min_epi16(_mm_mulhi_epu16(loadu(alphaSrc + 2 * size_t{x}), _mm_set1_epi16(4080)),
                        _mm_set1_epi16(255));
      alpha = placeAlpha<AlphaFirst>(_mm256_cvtepu16_epi32(a));
    }
    const __m256i yp =
        FullRange ? _mm256_mulhi_epu16(_mm256_slli_epi16(y, 7), yFactor) : _mm256_slli_epi16(y, 6);
    const __m256i t = _mm256_unpacklo_epi16(yp, yp);
    __m256i s01 = _mm256_add_epi16(_mm256_add_epi16(_mm256_packs_epi32(c0, c0), offset),
                                   _mm256_unpacklo_epi32(t, t));
    __m256i s23 = _mm256_add_epi16(_mm256_add_epi16(_mm256_packs_epi32(c2, c2), offset),
                                   _mm256_unpackhi_epi32(t, t));
    s01 = _mm256_srai_epi16(s01, FullRange ? 5 : 6);
    s23 = _mm256_srai_epi16(s23, FullRange ? 5 : 6);
    const __m256i out =
        _mm256_or_si256(_mm256_and_si256(_mm256_packus_epi16(s01, s23), colourMask), alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
  }
  if (x < width)
    sse2Table().yuvRgba[yuvRgbaSlot(Src, AlphaFirst, FullRange)](
        s, Src == YuvLayout::YUYVA ? alphaSrc + 2 * size_t{x} : alphaSrc, d, width - x, k, fill);
}

template <YuvLayout Src>
void fillYuyv(ColourTable* t) {
  t->yuvRgba[yuvRgbaSlot(Src, false, false)] = yuyvToRgba<Src, false, false>;
  t->yuvRgba[yuvRgbaSlot(Src, false, true)] = yuyvToRgba<Src, false, true>;
  t->yuvRgba[yuvRgbaSlot(Src, true, false)] = yuyvToRgba<Src, true, false>;
  t->yuvRgba[yuvRgbaSlot(Src, true, true)] = yuyvToRgba<Src, true, true>;
}

}  // namespace

void colourInitAvx2(ColourTable* table) {
  table->rgb24[kRgb24ToYuyv] = rgb24ToYuyv;
  fillYuyv<YuvLayout::YUYV>(table);
  fillYuyv<YuvLayout::YUYVA>(table);
}

}  // namespace colour
