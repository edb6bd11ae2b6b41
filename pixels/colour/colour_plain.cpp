// The plain members: the fixed-point arithmetic one pixel at a time.
#include <algorithm>
#include <cstring>

#include "colour_alpha.h"
#include "colour_kernels.h"
#include "colour_matte.h"
#include "colour_sets.h"

namespace colour {

namespace {

// Clamps before narrowing; a plain cast would turn -1 into 255 and 256 into 0.
inline uint8_t sat(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// S over one pixel (or a pair's channel sums) with coefficients at byte positions.
inline int32_t dot3(const int16_t* k, int32_t c0, int32_t c1, int32_t c2) {
  return k[0] * c0 + k[1] * c1 + k[2] * c2;
}

template <YuvLayout Dst>
void rgb24Row(const uint8_t* s, uint8_t* d, uint32_t width, const ForwardCoefs& k, uint8_t alpha) {
  const int32_t yRound = k.yRound[0];
  if constexpr (Dst == YuvLayout::YUYV) {
    // Width must be even: with an odd one the last step would still read and write a whole pair.
    for (uint32_t x = 0; x < width; x += 2, s += 6, d += 4) {
      const int32_t c0 = s[0] + s[3], c1 = s[1] + s[4], c2 = s[2] + s[5];
      // The shift is split, 9 then 6, with the rounding term in between; the SIMD members follow
      // the same steps to give the same bytes. A coefficient of 8192 on a channel of 200 adds
      // 1638400, which is 3200 after the first shift and 50 after the second.
      d[0] = sat(((dot3(k.y, s[0], s[1], s[2]) >> 9) + yRound) >> 6);
      // U and V work on the sum of two pixels, so the last shift is 7 rather than 6, which halves
      // the sum.
      d[1] = sat(((dot3(k.u, c0, c1, c2) >> 9) + kChroma422Round) >> 7);
      d[2] = sat(((dot3(k.y, s[3], s[4], s[5]) >> 9) + yRound) >> 6);
      d[3] = sat(((dot3(k.v, c0, c1, c2) >> 9) + kChroma422Round) >> 7);
    }
  } else {
    constexpr YuvBytes o = yuvBytes(Dst);
    for (uint32_t x = 0; x < width; ++x, s += 3, d += 4) {
      d[o.y] = sat(((dot3(k.y, s[0], s[1], s[2]) >> 9) + yRound) >> 6);
      d[o.u] = sat(((dot3(k.u, s[0], s[1], s[2]) >> 9) + kChroma444Round) >> 6);
      d[o.v] = sat(((dot3(k.v, s[0], s[1], s[2]) >> 9) + kChroma444Round) >> 6);
      d[o.a] = alpha;
    }
  }
}

// A source pixel as its twin without a matte reads it: the colour channels
// un-matted with the pixel's own alpha, the alpha byte kept.
template <Matte M, bool AlphaFirst>
inline void unmatted(const uint8_t* s, uint8_t* p) {
  std::memcpy(p, s, 4);
  if constexpr (M != Matte::None) {
    constexpr int alphaAt = AlphaFirst ? 0 : 3;
    // With alpha 128 the factor is 510: over black a stored 64 becomes (64 x 510 + 128) >> 8 =
    // 128; over white a stored 191 lies 64 from white and becomes 255 - 128 = 127.
    const uint16_t f = unmatFactor(s[alphaAt]);
    for (int c = 0; c < 4; ++c)
      if (c != alphaAt) p[c] = M == Matte::Black ? unmatBlack(s[c], f) : unmatWhite(s[c], f);
  }
}

// T is a byte for one pixel and int32_t for a pair's sums, which reach 510. The alpha byte is
// multiplied too, but its coefficient is 0 wherever it stands.
template <typename T>
inline int32_t dot4(const int16_t* k, const T* c) {
  return k[0] * c[0] + k[1] * c[1] + k[2] * c[2] + k[3] * c[3];
}

inline void storeWord(uint8_t* p, uint16_t w) { std::memcpy(p, &w, 2); }  // little-endian

template <Matte M, bool AlphaFirst, YuvLayout Dst>
void rgbaRow(const uint8_t* s, uint8_t* d, uint8_t* alphaDst, uint32_t width,
             const ForwardCoefs& k) {
  constexpr int alphaAt = AlphaFirst ? 0 : 3;
  const int32_t yRound = k.yRound[0];
  auto luma = [&](const uint8_t* p) { return sat(((dot4(k.y, p) >> 9) + yRound) >> 6); };
  if constexpr (is422(Dst)) {
    for (uint32_t x = 0; x < width; x += 2, s += 8, d += 4) {
      uint8_t p0[4], p1[4];
      // Each pixel is scaled by its own alpha before the two are summed for chroma; summing first
      // would mix colours that need different factors.
      unmatted<M, AlphaFirst>(s, p0);
      unmatted<M, AlphaFirst>(s + 4, p1);
      const int32_t sum[4] = {p0[0] + p1[0], p0[1] + p1[1], p0[2] + p1[2], p0[3] + p1[3]};
      d[0] = luma(p0);
      d[1] = sat(((dot4(k.u, sum) >> 9) + kChroma422Round) >> 7);
      d[2] = luma(p1);
      d[3] = sat(((dot4(k.v, sum) >> 9) + kChroma422Round) >> 7);
      if constexpr (Dst == YuvLayout::YUYVA) {
        // alphaDst stays at the row's start, so pixel x has its word at byte 2x; widening x first
        // keeps the doubling from wrapping where size_t exceeds 32 bits.
        storeWord(alphaDst + 2 * size_t{x}, alphaToPlane(s[alphaAt]));
        storeWord(alphaDst + 2 * size_t{x} + 2, alphaToPlane(s[4 + alphaAt]));
      }
    }
  } else {
    constexpr YuvBytes o = yuvBytes(Dst);
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
      uint8_t p[4];
      unmatted<M, AlphaFirst>(s, p);
      d[o.y] = luma(p);
      d[o.u] = sat(((dot4(k.u, p) >> 9) + kChroma444Round) >> 6);
      d[o.v] = sat(((dot4(k.v, p) >> 9) + kChroma444Round) >> 6);
      d[o.a] = s[alphaAt];
    }
  }
}

template <Matte M, bool AlphaFirst>
void fillRgba(ColourTable* t) {
  // Without a matte both alpha positions take the same YUYV body, as alpha is multiplied by 0. The
  // other three targets store alpha and so need its place.
  t->rgba[rgbaSlot(M, AlphaFirst, YuvLayout::YUYV)] = rgbaRow < M,
                                  M == Matte::None ? false : AlphaFirst, YuvLayout::YUYV > ;
  t->rgba[rgbaSlot(M, AlphaFirst, YuvLayout::YUYVA)] = rgbaRow<M, AlphaFirst, YuvLayout::YUYVA>;
  t->rgba[rgbaSlot(M, AlphaFirst, YuvLayout::VUYA)] = rgbaRow<M, AlphaFirst, YuvLayout::VUYA>;
  t->rgba[rgbaSlot(M, AlphaFirst, YuvLayout::AYUV)] = rgbaRow<M, AlphaFirst, YuvLayout::AYUV>;
}

// Y' of the inverse arithmetic.
template <bool FullRange>
inline int32_t lumaTerm(int32_t y, const InverseCoefs& k) {
  // Both ranges shift by 14 in all; full range takes one bit more here and one fewer in
  // inverseChannel. With yFactor 16384 and the shift by 8, y = 100 gives 6400, and 6400 >> 6 is
  // 100 again.
  return (y * k.yFactor) >> (FullRange ? 9 : 8);
}

// The channel at output byte p from Y' and the pixel's chroma.
template <bool FullRange>
inline uint8_t inverseChannel(int32_t yp, int32_t u, int32_t v, const InverseCoefs& k, int p) {
  // U and V come in as 0..255 with no 128 taken off, so k.offset has to carry that constant part,
  // in the scale of Y'. Both products are summed before the shift, as the SIMD multiply-add does.
  const int32_t c = (k.uv[2 * p] * u + k.uv[2 * p + 1] * v) >> 8;
  return sat((yp + c + k.offset[p]) >> (FullRange ? 5 : 6));
}

// B, G and R of one pixel, each at its byte of the destination layout.
template <bool AlphaFirst, bool FullRange>
inline void rgbaPixel(int32_t y, int32_t u, int32_t v, uint8_t a, const InverseCoefs& k,
                      uint8_t* d) {
  constexpr int alphaAt = AlphaFirst ? 0 : 3;
  const int32_t yp = lumaTerm<FullRange>(y, k);
  for (int p = 0; p < 4; ++p)
    if (p != alphaAt) d[p] = inverseChannel<FullRange>(yp, u, v, k, p);
  d[alphaAt] = a;
}

inline uint16_t planeWord(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);  // little-endian, any alignment
  return w;
}

template <YuvLayout Src, bool AlphaFirst, bool FullRange>
void yuvRgbaRow(const uint8_t* s, const uint8_t* alpha, uint8_t* d, uint32_t width,
                const InverseCoefs& k, uint8_t fill) {
  if constexpr (is422(Src)) {
    for (uint32_t x = 0; x < width; x += 2, s += 4, d += 8) {
      uint8_t a0 = fill, a1 = fill;
      if constexpr (Src == YuvLayout::YUYVA) {
        a0 = planeToAlpha(planeWord(alpha + 2 * size_t{x}));
        a1 = planeToAlpha(planeWord(alpha + 2 * size_t{x} + 2));
      }
      // Both pixels of the pair share U in s[1] and V in s[3].
      rgbaPixel<AlphaFirst, FullRange>(s[0], s[1], s[3], a0, k, d);
      rgbaPixel<AlphaFirst, FullRange>(s[2], s[1], s[3], a1, k, d + 4);
    }
  } else {
    constexpr YuvBytes o = yuvBytes(Src);
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 4)
      rgbaPixel<AlphaFirst, FullRange>(s[o.y], s[o.u], s[o.v], s[o.a], k, d);
  }
}

template <YuvLayout Src, bool FullRange>
void yuvRgb24Row(const uint8_t* s, uint8_t* d, uint32_t width, const InverseCoefs& k) {
  // d is captured by reference and moves on 3 bytes a call, so the calls must run in pixel order.
  auto pixel = [&](int32_t y, int32_t u, int32_t v) {
    const int32_t yp = lumaTerm<FullRange>(y, k);
    for (int p = 0; p < 3; ++p) d[p] = inverseChannel<FullRange>(yp, u, v, k, p);
    d += 3;
  };
  if constexpr (is422(Src)) {
    for (uint32_t x = 0; x < width; x += 2, s += 4) {
      pixel(s[0], s[1], s[3]);
      pixel(s[2], s[1], s[3]);
    }
  } else {
    constexpr YuvBytes o = yuvBytes(Src);
    for (uint32_t x = 0; x < width; ++x, s += 4) pixel(s[o.y], s[o.u], s[o.v]);
  }
}

template <YuvLayout Src>
void fillYuvRgb24(ColourTable* t) {
  // yuvRgb24Slot gives YUYVA the slots of AYUV, so filling for YUYVA here would overwrite them.
  t->yuvRgb24[yuvRgb24Slot(Src, false)] = yuvRgb24Row<Src, false>;
  t->yuvRgb24[yuvRgb24Slot(Src, true)] = yuvRgb24Row<Src, true>;
}

template <YuvLayout Src>
void fillYuvRgba(ColourTable* t) {
  t->yuvRgba[yuvRgbaSlot(Src, false, false)] = yuvRgbaRow<Src, false, false>;
  t->yuvRgba[yuvRgbaSlot(Src, false, true)] = yuvRgbaRow<Src, false, true>;
  t->yuvRgba[yuvRgbaSlot(Src, true, false)] = yuvRgbaRow<Src, true, false>;
  t->yuvRgba[yuvRgbaSlot(Src, true, true)] = yuvRgbaRow<Src, true, true>;
}

}  // namespace

// Has to fill every slot of all four arrays: colourTable() starts from a table without initial
// values, and the AVX2 step replaces only some entries.
void colourInitPlain(ColourTable* table) {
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

void colourInit(plat::CpuLevel level, ColourTable* table) {
  // Order matters: each step overwrites the slots it fills, so the widest level comes last and
  // what it leaves keeps the member below.
  colourInitPlain(table);
  // MMX and SSE keep the plain members: their results must equal them.
  if (level >= plat::CpuLevel::SSE2) colourInitSse2(table);
  if (level >= plat::CpuLevel::AVX2) colourInitAvx2(table);
}

const ColourTable& colourTable() {
  // Built on the first call, once even if several threads arrive together, and constant
  // afterwards.
  static const ColourTable table = [] {
    ColourTable t;
    colourInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

}  // namespace colour
