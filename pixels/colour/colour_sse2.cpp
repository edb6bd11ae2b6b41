// SSE2 members: four pixels a step, the products formed by 16 x 16 -> 32-bit
// multiply-adds of the coefficient vectors that each member passes. A row's
// last pixels go through a zeroed block, so no byte past the row is read.
// Only SSE2 registers are used: no MMX state is left to clear.
#include <emmintrin.h>

#include <cstring>

#include "colour_kernels.h"
#include "colour_matte_sse2.h"
#include "colour_sets.h"

namespace colour {

namespace {

inline __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

inline __m128i load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Adds the neighbouring 32-bit lanes: [a0 a1 a2 a3], [b0 b1 b2 b3] ->
// [a0+a1, a2+a3, b0+b1, b2+b3].
inline __m128i pairSums(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// ---- 3-byte RGB to YUV ----

struct ForwardRegs {
  __m128i ky, ku, kv, yRound, alpha;
  ForwardRegs(const ForwardCoefs& k, uint8_t a)
      : ky(load(k.y)),
        ku(load(k.u)),
        kv(load(k.v)),
        yRound(load(k.yRound)),
        alpha(_mm_set1_epi32(a)) {}
};

// (S >> 9 + round) >> shift in each 32-bit lane.
template <int Shift>
inline __m128i scaleDown(__m128i s, __m128i round) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(s, 9), round), Shift);
}

// Four 32-bit lane vectors c0..c3 -> 16 bytes c0[i] c1[i] c2[i] c3[i] for
// pixels i = 0..3, each value saturated to a byte.
inline __m128i interleave4(__m128i c0, __m128i c1, __m128i c2, __m128i c3) {
  const __m128i w01 = _mm_packs_epi32(c0, c1), w23 = _mm_packs_epi32(c2, c3);
  const __m128i x01 = _mm_unpacklo_epi16(w01, _mm_srli_si128(w01, 8));
  const __m128i x23 = _mm_unpacklo_epi16(w23, _mm_srli_si128(w23, 8));
  return _mm_packus_epi16(_mm_unpacklo_epi32(x01, x23), _mm_unpackhi_epi32(x01, x23));
}

// Four pixels whose channels stand at bytes 0..3 of each 32-bit lane (the
// coefficient of the fourth byte is 0) to their YUV bytes at d; alpha: the
// 4:4:4 alpha bytes in 32-bit lanes.
template <YuvLayout Dst>
inline void forwardStep(__m128i px, uint8_t* d, const ForwardRegs& r, __m128i alpha) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
  const __m128i y =
      scaleDown<6>(pairSums(_mm_madd_epi16(lo, r.ky), _mm_madd_epi16(hi, r.ky)), r.yRound);
  if constexpr (Dst == YuvLayout::YUYV) {
    // Channel sums of pixel pairs 0+1 and 2+3; their S is the sum of the pixels' S.
    const __m128i pairs = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
    const __m128i c =
        scaleDown<7>(pairSums(_mm_madd_epi16(pairs, r.ku), _mm_madd_epi16(pairs, r.kv)),
                     _mm_set1_epi32(kChroma422Round));  // U01 U23 V01 V23
    const __m128i w = _mm_packs_epi32(y, _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 1, 2, 0)));
    const __m128i o = _mm_unpacklo_epi16(w, _mm_srli_si128(w, 8));  // Y0 U Y1 V Y2 U Y3 V
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(o, o));
  } else {
    const __m128i round = _mm_set1_epi32(kChroma444Round);
    const __m128i u =
        scaleDown<6>(pairSums(_mm_madd_epi16(lo, r.ku), _mm_madd_epi16(hi, r.ku)), round);
    const __m128i v =
        scaleDown<6>(pairSums(_mm_madd_epi16(lo, r.kv), _mm_madd_epi16(hi, r.kv)), round);
    const __m128i out =
        Dst == YuvLayout::VUYA ? interleave4(v, u, y, alpha) : interleave4(alpha, y, u, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
  }
}

// Four pixels from 12 bytes, read as four 4-byte loads three bytes apart
// (byte 12 is read along and meets coefficient 0).
template <YuvLayout Dst>
inline void rgb24Step(const uint8_t* s, uint8_t* d, const ForwardRegs& r) {
  const __m128i px = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(s), load32(s + 3)),
                                        _mm_unpacklo_epi32(load32(s + 6), load32(s + 9)));
  forwardStep<Dst>(px, d, r, r.alpha);
}

template <YuvLayout Dst>
void rgb24Row(const uint8_t* s, uint8_t* d, uint32_t width, const ForwardCoefs& k, uint8_t alpha) {
  constexpr uint32_t outBytes = Dst == YuvLayout::YUYV ? 2 : 4;
  const ForwardRegs r(k, alpha);
  uint32_t x = 0;
  // Whole steps while the byte read along still lies in the row.
  for (; x + 4 < width; x += 4, s += 12, d += 4 * outBytes) rgb24Step<Dst>(s, d, r);
  const uint32_t rest = width - x;  // 1 to 4 pixels
  alignas(16) uint8_t in[16] = {}, out[16];
  std::memcpy(in, s, 3 * rest);
  rgb24Step<Dst>(in, out, r);
  std::memcpy(d, out, outBytes * rest);
}

// ---- 4-byte RGB with alpha to YUV ----

// Four pixels from 16 bytes, un-matted first where M says so; their alpha
// goes to the 4:4:4 alpha byte or, scaled, to four words of the YUYVA plane.
template <Matte M, bool AlphaFirst, YuvLayout Dst>
inline void rgbaStep(const uint8_t* s, uint8_t* d, uint8_t* alphaDst, const ForwardRegs& r) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i alpha =
      AlphaFirst ? _mm_and_si128(in, _mm_set1_epi32(0xFF)) : _mm_srli_epi32(in, 24);
  __m128i px = in;
  if constexpr (M != Matte::None) {
    // Four transparent pixels keep their colour (factor 256): no work.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) != 0xFFFF) {
      const __m128i ones = _mm_set1_epi8(-1);
      if constexpr (M == Matte::White) px = _mm_xor_si128(px, ones);  // 255 - C
      px = unmatBlackPixels(px, alpha);
      if constexpr (M == Matte::White) px = _mm_xor_si128(px, ones);
    }
  }
  forwardStep<Dst == YuvLayout::YUYVA ? YuvLayout::YUYV : Dst>(px, d, r, alpha);
  if constexpr (Dst == YuvLayout::YUYVA) {
    // (A x 32 x 32897) >> 16 as an unsigned multiply-high.
    const __m128i a = _mm_slli_epi16(_mm_packs_epi32(alpha, alpha), 5);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(alphaDst),
                     _mm_mulhi_epu16(a, _mm_set1_epi16(int16_t(32897))));
  }
}

template <Matte M, bool AlphaFirst, YuvLayout Dst>
void rgbaRow(const uint8_t* s, uint8_t* d, uint8_t* alphaDst, uint32_t width,
             const ForwardCoefs& k) {
  constexpr uint32_t outBytes = yuvPixelBytes(Dst);
  constexpr bool plane = Dst == YuvLayout::YUYVA;
  const ForwardRegs r(k, 0);
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4, s += 16, d += 4 * outBytes)
    rgbaStep<M, AlphaFirst, Dst>(s, d, plane ? alphaDst + 2 * size_t{x} : nullptr, r);
  if (x == width) return;
  const uint32_t rest = width - x;  // one pair, or 1 to 3 pixels
  alignas(16) uint8_t in[16] = {}, out[16], alpha[8];
  std::memcpy(in, s, 4 * rest);
  rgbaStep<M, AlphaFirst, Dst>(in, out, alpha, r);
  std::memcpy(d, out, outBytes * rest);
  if constexpr (plane) std::memcpy(alphaDst + 2 * size_t{x}, alpha, 2 * rest);
}

template <Matte M, bool AlphaFirst>
void fillRgba(ColourTable* t) {
  t->rgba[rgbaSlot(M, AlphaFirst, YuvLayout::YUYV)] = rgbaRow < M,
                                  M == Matte::None ? false : AlphaFirst, YuvLayout::YUYV > ;
  t->rgba[rgbaSlot(M, AlphaFirst, YuvLayout::YUYVA)] = rgbaRow<M, AlphaFirst, YuvLayout::YUYVA>;
  t->rgba[rgbaSlot(M, AlphaFirst, YuvLayout::VUYA)] = rgbaRow<M, AlphaFirst, YuvLayout::VUYA>;
  t->rgba[rgbaSlot(M, AlphaFirst, YuvLayout::AYUV)] = rgbaRow<M, AlphaFirst, YuvLayout::AYUV>;
}

// ---- YUV to 4-byte RGB with alpha ----

template <bool AlphaFirst, bool FullRange>
struct InverseRegs {
  __m128i kuv, offset, yFactor, colourMask;
  explicit InverseRegs(const InverseCoefs& k)
      : kuv(load(k.uv)),
        offset(load(k.offset)),
        yFactor(_mm_set1_epi16(k.yFactor)),
        colourMask(_mm_set1_epi32(AlphaFirst ? int32_t(0xFFFFFF00) : 0x00FFFFFF)) {}

  // ((kU U + kV V) >> 8) for the four output bytes of a pixel whose chroma
  // is the 32-bit lane (U | V << 16) broadcast in uv.
  __m128i chroma(__m128i uv) const { return _mm_srai_epi32(_mm_madd_epi16(uv, kuv), 8); }

  // Four pixels from their Y (words 0..3), the chroma terms of pixels 0, 1
  // and 2, 3 (16-bit words for output bytes 0..3, two pixels a vector) and
  // their alpha bytes in place.
  __m128i pixels(__m128i y, __m128i c01, __m128i c23, __m128i alpha) const {
    // Y' = (Y f) >> 8, that is Y << 6, or (Y f) >> 9 as a multiply-high of Y << 7.
    const __m128i yp =
        FullRange ? _mm_mulhi_epu16(_mm_slli_epi16(y, 7), yFactor) : _mm_slli_epi16(y, 6);
    const __m128i t = _mm_unpacklo_epi16(yp, yp);
    // Chroma and offset first: every partial sum stays within 16 bits.
    __m128i s01 = _mm_add_epi16(_mm_add_epi16(c01, offset), _mm_unpacklo_epi32(t, t));
    __m128i s23 = _mm_add_epi16(_mm_add_epi16(c23, offset), _mm_unpackhi_epi32(t, t));
    s01 = _mm_srai_epi16(s01, FullRange ? 5 : 6);
    s23 = _mm_srai_epi16(s23, FullRange ? 5 : 6);
    return _mm_or_si128(_mm_and_si128(_mm_packus_epi16(s01, s23), colourMask), alpha);
  }

  // 32-bit lanes of alpha values 0..255 moved to the alpha byte.
  static __m128i place(__m128i a) { return AlphaFirst ? a : _mm_slli_epi32(a, 24); }
};

// Four pixels as 4-byte RGB with alpha in the layout of the coefficients.
template <YuvLayout Src, bool AlphaFirst, bool FullRange>
inline __m128i yuvPixels(const uint8_t* s, const uint8_t* alphaSrc, __m128i fill,
                         const InverseRegs<AlphaFirst, FullRange>& r) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i byte = _mm_set1_epi32(0xFF);
  __m128i y, c01, c23, alpha;
  if constexpr (is422(Src)) {
    const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), zero);
    y = _mm_packs_epi32(_mm_and_si128(w, _mm_set1_epi32(0xFFFF)), zero);
    const __m128i uv = _mm_packs_epi32(_mm_srli_epi32(w, 16), zero);  // (U | V << 16) a pair
    const __m128i c0 = r.chroma(_mm_shuffle_epi32(uv, 0x00));
    const __m128i c2 = r.chroma(_mm_shuffle_epi32(uv, 0x55));
    c01 = _mm_packs_epi32(c0, c0);
    c23 = _mm_packs_epi32(c2, c2);
    if constexpr (Src == YuvLayout::YUYVA) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alphaSrc));
      const __m128i a8 =
          _mm_min_epi16(_mm_mulhi_epu16(a, _mm_set1_epi16(4080)), _mm_set1_epi16(255));
      alpha = r.place(_mm_unpacklo_epi16(a8, zero));
    } else {
      alpha = fill;
    }
  } else {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i u, v;
    if constexpr (Src == YuvLayout::VUYA) {
      v = _mm_and_si128(in, byte);
      u = _mm_and_si128(_mm_srli_epi32(in, 8), byte);
      y = _mm_and_si128(_mm_srli_epi32(in, 16), byte);
      alpha =
          AlphaFirst ? _mm_srli_epi32(in, 24) : _mm_andnot_si128(_mm_set1_epi32(0x00FFFFFF), in);
    } else {
      y = _mm_and_si128(_mm_srli_epi32(in, 8), byte);
      u = _mm_and_si128(_mm_srli_epi32(in, 16), byte);
      v = _mm_srli_epi32(in, 24);
      alpha = AlphaFirst ? _mm_and_si128(in, byte) : _mm_slli_epi32(in, 24);
    }
    y = _mm_packs_epi32(y, y);
    const __m128i uv = _mm_or_si128(u, _mm_slli_epi32(v, 16));
    c01 = _mm_packs_epi32(r.chroma(_mm_shuffle_epi32(uv, 0x00)),
                          r.chroma(_mm_shuffle_epi32(uv, 0x55)));
    c23 = _mm_packs_epi32(r.chroma(_mm_shuffle_epi32(uv, 0xAA)),
                          r.chroma(_mm_shuffle_epi32(uv, 0xFF)));
  }
  return r.pixels(y, c01, c23, alpha);
}

template <YuvLayout Src, bool AlphaFirst, bool FullRange>
inline void yuvStep(const uint8_t* s, const uint8_t* alphaSrc, uint8_t* d, __m128i fill,
                    const InverseRegs<AlphaFirst, FullRange>& r) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), yuvPixels<Src>(s, alphaSrc, fill, r));
}

template <YuvLayout Src, bool AlphaFirst, bool FullRange>
void yuvRgbaRow(const uint8_t* s, const uint8_t* alphaSrc, uint8_t* d, uint32_t width,
                const InverseCoefs& k, uint8_t fill) {
  constexpr uint32_t inBytes = yuvPixelBytes(Src);
  const InverseRegs<AlphaFirst, FullRange> r(k);
  const __m128i fillBytes = r.place(_mm_set1_epi32(fill));
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4, s += 4 * inBytes, d += 16)
    yuvStep<Src>(s, Src == YuvLayout::YUYVA ? alphaSrc + 2 * size_t{x} : alphaSrc, d, fillBytes, r);
  if (x == width) return;
  const uint32_t rest = width - x;  // one pair, or 1 to 3 pixels
  alignas(16) uint8_t in[16] = {}, alpha[8] = {}, out[16];
  std::memcpy(in, s, inBytes * rest);
  if (Src == YuvLayout::YUYVA) std::memcpy(alpha, alphaSrc + 2 * size_t{x}, 2 * rest);
  yuvStep<Src>(in, alpha, out, fillBytes, r);
  std::memcpy(d, out, 4 * rest);
}

template <YuvLayout Src>
void fillYuvRgba(ColourTable* t) {
  t->yuvRgba[yuvRgbaSlot(Src, false, false)] = yuvRgbaRow<Src, false, false>;
  t->yuvRgba[yuvRgbaSlot(Src, false, true)] = yuvRgbaRow<Src, false, true>;
  t->yuvRgba[yuvRgbaSlot(Src, true, false)] = yuvRgbaRow<Src, true, false>;
  t->yuvRgba[yuvRgbaSlot(Src, true, true)] = yuvRgbaRow<Src, true, true>;
}

// ---- YUV to 3-byte RGB ----

// Four 4-byte pixels -> their first three bytes back to back in bytes 0..11.
inline __m128i packRgb24(__m128i px) {
  const __m128i even = _mm_and_si128(px, _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
  const __m128i odd =
      _mm_and_si128(_mm_srli_epi64(px, 8),
                    _mm_set_epi32(0xFFFF, int32_t(0xFF000000), 0xFFFF, int32_t(0xFF000000)));
  const __m128i six = _mm_or_si128(even, odd);  // two pixels in bytes 0..5 of each half
  return _mm_or_si128(_mm_move_epi64(six), _mm_slli_si128(_mm_srli_si128(six, 8), 6));
}

inline void store12(uint8_t* d, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
  const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
  std::memcpy(d + 8, &last, 4);
}

// The 4-byte arithmetic with coefficients whose fourth byte is the luma term
// alone; that byte is dropped and every store lies within the row.
template <YuvLayout Src, bool FullRange>
void yuvRgb24Row(const uint8_t* s, uint8_t* d, uint32_t width, const InverseCoefs& k) {
  constexpr uint32_t inBytes = yuvPixelBytes(Src);
  const InverseRegs<false, FullRange> r(k);
  const __m128i none = _mm_setzero_si128();
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4, s += 4 * inBytes, d += 12)
    store12(d, packRgb24(yuvPixels<Src>(s, nullptr, none, r)));
  if (x == width) return;
  const uint32_t rest = width - x;  // one pair, or 1 to 3 pixels
  alignas(16) uint8_t in[16] = {}, out[16];
  std::memcpy(in, s, inBytes * rest);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   packRgb24(yuvPixels<Src>(in, nullptr, none, r)));
  std::memcpy(d, out, 3 * rest);
}

template <YuvLayout Src>
void fillYuvRgb24(ColourTable* t) {
  t->yuvRgb24[yuvRgb24Slot(Src, false)] = yuvRgb24Row<Src, false>;
  t->yuvRgb24[yuvRgb24Slot(Src, true)] = yuvRgb24Row<Src, true>;
}

}  // namespace

void colourInitSse2(ColourTable* table) {
  table->rgb24[kRgb24ToYuyv] = rgb24Row<YuvLayout::YUYV>;
  table->rgb24[kRgb24ToVuya] = rgb24Row<YuvLayout::VUYA>;
  table->rgb24[kRgb24ToAyuv] = rgb24Row<YuvLayout::AYUV>;
  fillYuvRgba<YuvLayout::YUYV>(table);
  fillYuvRgba<YuvLayout::YUYVA>(table);
  fillYuvRgba<YuvLayout::VUYA>(table);
  fillYuvRgba<YuvLayout::AYUV>(table);
  fillRgba<Matte::None, false>(table);
  fillRgba<Matte::None, true>(table);
  fillRgba<Matte::Black, false>(table);
  fillRgba<Matte::Black, true>(table);
  fillRgba<Matte::White, false>(table);
  fillRgba<Matte::White, true>(table);
  fillYuvRgb24<YuvLayout::YUYV>(table);
  fillYuvRgb24<YuvLayout::VUYA>(table);
  fillYuvRgb24<YuvLayout::AYUV>(table);
}

}  // namespace colour
