// The exported routines: each checks and walks its rows and hands every row
// to the member of its body picked once at load, with its coefficients.
#include "pixconv.h"

#include "colour_kernels.h"
#include "colour_walk.h"

namespace {

using colour::CoefSet;
using colour::RgbLayout;
using colour::YuvLayout;

// Looks up the row member and its coefficients once, then lets walkRows call it for each row. The
// member is resolved before the size check, so a rejected call still reads the table but touches
// no pixel.
opResult rgb24(RgbLayout from, YuvLayout to, CoefSet set, const uint8_t* src, uint8_t* dst,
               uint32_t width, uint32_t height, int32_t srcSkip, int32_t dstSkip,
               uint32_t alphaFill) {
  // BGR24 and RGB24 share one body for each destination: the SSE2 row has no channel-order
  // parameter, so the order reaches it only through the coefficients at m.k, as does the set.
  const colour::Rgb24Member m = colour::rgb24Member(from, to, set);
  const colour::Rgb24Row row = colour::colourTable().rgb24[m.slot];
  const uint8_t alpha = static_cast<uint8_t>(alphaFill);  // only the low 8 bits count
  // The lambda holds its captures by reference, which works because walkRows finishes before
  // returning. For YUYV at width 6, the source advances 18 + srcSkip bytes a row and the
  // destination 12 + dstSkip; a bottom-up source with a 20-byte pitch passes srcSkip = -38 and so
  // moves by -20.
  return colour::walkRows(
      colour::is422(to) ? colour::Sides::Has422 : colour::Sides::All444, width, height,
      [&](const uint8_t* s, uint8_t* d) { row(s, d, width, *m.k, alpha); },
      colour::plane(src, width, 3, srcSkip),
      colour::plane(dst, width, colour::yuvPixelBytes(to), dstSkip));
}

// Serves both the sources that have a separate alpha plane and those that don't. alphaFill matters
// for YUYV, whose pixels carry no alpha; the SSE2 rows take alpha from the plane for YUYVA and
// from the pixel for VUYA and AYUV.
opResult toRgba(YuvLayout from, RgbLayout to, CoefSet set, const uint8_t* src,
                const uint8_t* alphaSrc, uint8_t* dst, uint32_t width, uint32_t height,
                int32_t srcSkip, int32_t alphaSkip, int32_t dstSkip, uint32_t alphaFill) {
  // The SSE2 slots differ by source, alpha position and studio or full range, since the range
  // changes the shifts as well as the factors. The order of red and blue is left to the
  // coefficients.
  const colour::YuvRgbaMember m = colour::yuvRgbaMember(from, to, set);
  const colour::YuvRgbaRow row = colour::colourTable().yuvRgba[m.slot];
  const uint8_t fill = static_cast<uint8_t>(alphaFill);
  const colour::Sides sides = colour::is422(from) ? colour::Sides::Has422 : colour::Sides::All444;
  const auto srcPlane = colour::plane(src, width, colour::yuvPixelBytes(from), srcSkip);
  const auto dstPlane = colour::plane(dst, width, 4, dstSkip);
  // Only YUYVA walks three planes. The alpha plane holds a 16-bit word per pixel, hence 2 bytes,
  // and a word of 4096 becomes alpha 255 in the SSE2 row: (4096 x 4080) >> 16. The planes must be
  // passed in the order of the lambda's parameters: source, alpha, destination.
  if (from == YuvLayout::YUYVA)
    return colour::walkRows(
        sides, width, height,
        [&](const uint8_t* s, const uint8_t* a, uint8_t* d) { row(s, a, d, width, *m.k, fill); },
        srcPlane, colour::plane(alphaSrc, width, 2, alphaSkip), dstPlane);
  // The null alpha pointer stays out of the walk, so no row advance is ever added to it.
  return colour::walkRows(
      sides, width, height,
      [&](const uint8_t* s, uint8_t* d) { row(s, nullptr, d, width, *m.k, fill); }, srcPlane,
      dstPlane);
}

// Takes no fill value, because alpha comes from the source pixel. The matte only selects the slot;
// the row member does the un-matting itself, before the colour conversion.
opResult fromRgba(RgbLayout from, colour::Matte matte, YuvLayout to, CoefSet set,
                  const uint8_t* src, uint8_t* dst, uint8_t* alphaDst, uint32_t width,
                  uint32_t height, int32_t srcSkip, int32_t dstSkip, int32_t alphaSkip) {
  const colour::RgbaMember m = colour::rgbaMember(from, matte, to, set);
  const colour::RgbaRow row = colour::colourTable().rgba[m.slot];
  const colour::Sides sides = colour::is422(to) ? colour::Sides::Has422 : colour::Sides::All444;
  const auto srcPlane = colour::plane(src, width, 4, srcSkip);
  const auto dstPlane = colour::plane(dst, width, colour::yuvPixelBytes(to), dstSkip);
  // Here the order is source, destination, alpha, unlike toRgba. Both outputs are uint8_t*, so
  // swapping them would still compile. The SSE2 row scales alpha to 16-bit words: 255 gives (255 x
  // 32 x 32897) >> 16 = 4096.
  if (to == YuvLayout::YUYVA)
    return colour::walkRows(
        sides, width, height,
        [&](const uint8_t* s, uint8_t* d, uint8_t* a) { row(s, d, a, width, *m.k); }, srcPlane,
        dstPlane, colour::plane(alphaDst, width, 2, alphaSkip));
  return colour::walkRows(
      sides, width, height, [&](const uint8_t* s, uint8_t* d) { row(s, d, nullptr, width, *m.k); },
      srcPlane, dstPlane);
}

// Any alpha in the source is dropped, so there is neither a fill nor an alpha plane. The SSE2
// table fills no YUYVA entry for this direction, and no routine below asks for one.
opResult toRgb24(YuvLayout from, RgbLayout to, CoefSet set, const uint8_t* src, uint8_t* dst,
                 uint32_t width, uint32_t height, int32_t srcSkip, int32_t dstSkip) {
  const colour::YuvRgb24Member m = colour::yuvRgb24Member(from, to, set);
  const colour::YuvRgb24Row row = colour::colourTable().yuvRgb24[m.slot];
  // The 4:2:2 rule follows the source here, as the RGB side has no pixel pairs. A YUYV row of
  // width 4 is 8 bytes in and 12 bytes out, before the skips.
  return colour::walkRows(
      colour::is422(from) ? colour::Sides::Has422 : colour::Sides::All444, width, height,
      [&](const uint8_t* s, uint8_t* d) { row(s, d, width, *m.k); },
      colour::plane(src, width, colour::yuvPixelBytes(from), srcSkip),
      colour::plane(dst, width, 3, dstSkip));
}

}  // namespace

// mattePart is empty for an unmatted source, and pasting an empty argument adds nothing: BGRA
// gives opBGRA_YUYV_601S_SSE, or opBGRA_BlackMat_YUYV_601S_SSE with _BlackMat. C linkage and
// visibility come from the declaration in pixconv.h, so the parameter types must match it exactly;
// otherwise this would define a separate C++ overload.
#define RGBA_TO_YUV(from, matte, mattePart, to, set)                                            \
  opResult op##from##mattePart##_##to##_##set##_SSE(const uint8_t* src, uint8_t* dst,           \
                                                    uint32_t width, uint32_t height,            \
                                                    int32_t srcSkip, int32_t dstSkip) {         \
    return fromRgba(RgbLayout::from, colour::Matte::matte, YuvLayout::to, CoefSet::k##set, src, \
                    dst, nullptr, width, height, srcSkip, dstSkip, 0);                          \
  }
// The skips run source, destination, alpha, in step with the pointers.
#define RGBA_TO_YUYVA(from, matte, mattePart, set)                                                 \
  opResult op##from##mattePart##_YUYVA_##set##_SSE(                                                \
      const uint8_t* src, uint8_t* dstYuyv, uint8_t* dstAlpha, uint32_t width, uint32_t height,    \
      int32_t srcSkip, int32_t dstSkip, int32_t alphaSkip) {                                       \
    return fromRgba(RgbLayout::from, colour::Matte::matte, YuvLayout::YUYVA, CoefSet::k##set, src, \
                    dstYuyv, dstAlpha, width, height, srcSkip, dstSkip, alphaSkip);                \
  }
// Pasting k before the set turns 601S into the enumerator k601S.
#define YUV_TO_RGB24(from, to, set)                                                           \
  opResult op##from##_##to##_##set##_SSE(const uint8_t* src, uint8_t* dst, uint32_t width,    \
                                         uint32_t height, int32_t srcSkip, int32_t dstSkip) { \
    return toRgb24(YuvLayout::from, RgbLayout::to, CoefSet::k##set, src, dst, width, height,  \
                   srcSkip, dstSkip);                                                         \
  }

// YUYV has no alpha byte, so the fill is passed as 0 and the SSE2 row ignores it.
#define RGB24_TO_YUYV(from, set)                                                             \
  opResult op##from##_YUYV_##set##_SSE(const uint8_t* src, uint8_t* dst, uint32_t width,     \
                                       uint32_t height, int32_t srcSkip, int32_t dstSkip) {  \
    return rgb24(RgbLayout::from, YuvLayout::YUYV, CoefSet::k##set, src, dst, width, height, \
                 srcSkip, dstSkip, 0);                                                       \
  }
// alphaFill is the second parameter of the exported routine but the last of rgb24.
#define RGB24_TO_444(from, to, set)                                                            \
  opResult op##from##_##to##_##set##_SSE(const uint8_t* src, uint32_t alphaFill, uint8_t* dst, \
                                         uint32_t width, uint32_t height, int32_t srcSkip,     \
                                         int32_t dstSkip) {                                    \
    return rgb24(RgbLayout::from, YuvLayout::to, CoefSet::k##set, src, dst, width, height,     \
                 srcSkip, dstSkip, alphaFill);                                                 \
  }
// The null alpha source and its zero skip are never used, since toRgba walks an alpha plane for
// YUYVA alone.
#define YUYV_TO_RGBA(to, set)                                                                \
  opResult opYUYV_##to##_##set##_SSE(const uint8_t* src, uint32_t alphaFill, uint8_t* dst,   \
                                     uint32_t width, uint32_t height, int32_t srcSkip,       \
                                     int32_t dstSkip) {                                      \
    return toRgba(YuvLayout::YUYV, RgbLayout::to, CoefSet::k##set, src, nullptr, dst, width, \
                  height, srcSkip, 0, dstSkip, alphaFill);                                   \
  }
// The skips run source, alpha, destination, not as in RGBA_TO_YUYVA. All are int32_t, so the
// compiler would not notice a mix-up.
#define YUYVA_TO_RGBA(to, set)                                                                     \
  opResult opYUYVA_##to##_##set##_SSE(const uint8_t* srcYuyv, const uint8_t* srcAlpha,             \
                                      uint8_t* dst, uint32_t width, uint32_t height,               \
                                      int32_t srcSkip, int32_t alphaSkip, int32_t dstSkip) {       \
    return toRgba(YuvLayout::YUYVA, RgbLayout::to, CoefSet::k##set, srcYuyv, srcAlpha, dst, width, \
                  height, srcSkip, alphaSkip, dstSkip, 0);                                         \
  }
// The fill of 0 does not make the result transparent: the SSE2 row copies each pixel's own alpha.
#define YUV444_TO_RGBA(from, to, set)                                                         \
  opResult op##from##_##to##_##set##_SSE(const uint8_t* src, uint8_t* dst, uint32_t width,    \
                                         uint32_t height, int32_t srcSkip, int32_t dstSkip) { \
    return toRgba(YuvLayout::from, RgbLayout::to, CoefSet::k##set, src, nullptr, dst, width,  \
                  height, srcSkip, 0, dstSkip, 0);                                            \
  }

// Appends the set as the last argument, so a macro passed as DEFINE must take it last. An empty
// argument within the list keeps its place, which the unmatted sources rely on.
#define EACH_SET(DEFINE, ...) \
  DEFINE(__VA_ARGS__, 601S)   \
  DEFINE(__VA_ARGS__, 601NS)  \
  DEFINE(__VA_ARGS__, 709S)   \
  DEFINE(__VA_ARGS__, 709NS)
// Each line defines four routines, one per set; this one starts with opBGR24_YUYV_601S_SSE. The
// lists from here on must stay in step with the declarations in pixconv.h, or a declared routine
// is left without a body.
EACH_SET(RGB24_TO_YUYV, BGR24)
EACH_SET(RGB24_TO_YUYV, RGB24)
EACH_SET(RGB24_TO_444, BGR24, VUYA)
EACH_SET(RGB24_TO_444, RGB24, VUYA)
EACH_SET(RGB24_TO_444, BGR24, AYUV)
EACH_SET(RGB24_TO_444, RGB24, AYUV)

EACH_SET(YUYV_TO_RGBA, BGRA)
EACH_SET(YUYV_TO_RGBA, RGBA)
EACH_SET(YUYV_TO_RGBA, ARGB)
EACH_SET(YUYV_TO_RGBA, ABGR)
EACH_SET(YUYVA_TO_RGBA, BGRA)
EACH_SET(YUYVA_TO_RGBA, RGBA)
EACH_SET(YUYVA_TO_RGBA, ARGB)
EACH_SET(YUYVA_TO_RGBA, ABGR)
EACH_SET(YUV444_TO_RGBA, VUYA, BGRA)
EACH_SET(YUV444_TO_RGBA, VUYA, RGBA)
EACH_SET(YUV444_TO_RGBA, VUYA, ARGB)
EACH_SET(YUV444_TO_RGBA, VUYA, ABGR)
EACH_SET(YUV444_TO_RGBA, AYUV, BGRA)
EACH_SET(YUV444_TO_RGBA, AYUV, RGBA)
EACH_SET(YUV444_TO_RGBA, AYUV, ARGB)
EACH_SET(YUV444_TO_RGBA, AYUV, ABGR)

#define FROM_RGBA(from, matte, mattePart)             \
  EACH_SET(RGBA_TO_YUV, from, matte, mattePart, YUYV) \
  EACH_SET(RGBA_TO_YUYVA, from, matte, mattePart)     \
  EACH_SET(RGBA_TO_YUV, from, matte, mattePart, VUYA) \
  EACH_SET(RGBA_TO_YUV, from, matte, mattePart, AYUV)
#define FROM_RGBA_ALL(from)         \
  FROM_RGBA(from, None, )           \
  FROM_RGBA(from, Black, _BlackMat) \
  FROM_RGBA(from, White, _WhiteMat)
FROM_RGBA_ALL(BGRA)
FROM_RGBA_ALL(RGBA)
FROM_RGBA_ALL(ARGB)
FROM_RGBA_ALL(ABGR)

EACH_SET(YUV_TO_RGB24, YUYV, BGR24)
EACH_SET(YUV_TO_RGB24, YUYV, RGB24)
EACH_SET(YUV_TO_RGB24, VUYA, BGR24)
EACH_SET(YUV_TO_RGB24, VUYA, RGB24)
EACH_SET(YUV_TO_RGB24, AYUV, BGR24)
EACH_SET(YUV_TO_RGB24, AYUV, RGB24)
