// The exported routines: each checks and walks its rows and hands every row
// to the member of its body picked once at load, with its coefficients.
#include "pixconv.h"

#include "colour_kernels.h"
#include "colour_walk.h"

namespace {

using colour::CoefSet;
using colour::RgbLayout;
using colour::YuvLayout;

opResult rgb24(RgbLayout from, YuvLayout to, CoefSet set, const uint8_t* src, uint8_t* dst,
               uint32_t width, uint32_t height, int32_t srcSkip, int32_t dstSkip,
               uint32_t alphaFill) {
  const colour::Rgb24Member m = colour::rgb24Member(from, to, set);
  const colour::Rgb24Row row = colour::colourTable().rgb24[m.slot];
  const uint8_t alpha = static_cast<uint8_t>(alphaFill);  // only the low 8 bits count
  return colour::walkRows(
      colour::is422(to) ? colour::Sides::Has422 : colour::Sides::All444, width, height,
      [&](const uint8_t* s, uint8_t* d) { row(s, d, width, *m.k, alpha); },
      colour::plane(src, width, 3, srcSkip),
      colour::plane(dst, width, colour::yuvPixelBytes(to), dstSkip));
}

opResult toRgba(YuvLayout from, RgbLayout to, CoefSet set, const uint8_t* src,
                const uint8_t* alphaSrc, uint8_t* dst, uint32_t width, uint32_t height,
                int32_t srcSkip, int32_t alphaSkip, int32_t dstSkip, uint32_t alphaFill) {
  const colour::YuvRgbaMember m = colour::yuvRgbaMember(from, to, set);
  const colour::YuvRgbaRow row = colour::colourTable().yuvRgba[m.slot];
  const uint8_t fill = static_cast<uint8_t>(alphaFill);
  const colour::Sides sides = colour::is422(from) ? colour::Sides::Has422 : colour::Sides::All444;
  const auto srcPlane = colour::plane(src, width, colour::yuvPixelBytes(from), srcSkip);
  const auto dstPlane = colour::plane(dst, width, 4, dstSkip);
  if (from == YuvLayout::YUYVA)
    return colour::walkRows(
        sides, width, height,
        [&](const uint8_t* s, const uint8_t* a, uint8_t* d) { row(s, a, d, width, *m.k, fill); },
        srcPlane, colour::plane(alphaSrc, width, 2, alphaSkip), dstPlane);
  return colour::walkRows(
      sides, width, height,
      [&](const uint8_t* s, uint8_t* d) { row(s, nullptr, d, width, *m.k, fill); }, srcPlane,
      dstPlane);
}

}  // namespace

#define RGB24_TO_YUYV(from, set)                                                             \
  opResult op##from##_YUYV_##set##_SSE(const uint8_t* src, uint8_t* dst, uint32_t width,     \
                                       uint32_t height, int32_t srcSkip, int32_t dstSkip) {  \
    return rgb24(RgbLayout::from, YuvLayout::YUYV, CoefSet::k##set, src, dst, width, height, \
                 srcSkip, dstSkip, 0);                                                       \
  }
#define RGB24_TO_444(from, to, set)                                                            \
  opResult op##from##_##to##_##set##_SSE(const uint8_t* src, uint32_t alphaFill, uint8_t* dst, \
                                         uint32_t width, uint32_t height, int32_t srcSkip,     \
                                         int32_t dstSkip) {                                    \
    return rgb24(RgbLayout::from, YuvLayout::to, CoefSet::k##set, src, dst, width, height,     \
                 srcSkip, dstSkip, alphaFill);                                                 \
  }
#define YUYV_TO_RGBA(to, set)                                                                \
  opResult opYUYV_##to##_##set##_SSE(const uint8_t* src, uint32_t alphaFill, uint8_t* dst,   \
                                     uint32_t width, uint32_t height, int32_t srcSkip,       \
                                     int32_t dstSkip) {                                      \
    return toRgba(YuvLayout::YUYV, RgbLayout::to, CoefSet::k##set, src, nullptr, dst, width, \
                  height, srcSkip, 0, dstSkip, alphaFill);                                   \
  }
#define YUYVA_TO_RGBA(to, set)                                                                     \
  opResult opYUYVA_##to##_##set##_SSE(const uint8_t* srcYuyv, const uint8_t* srcAlpha,             \
                                      uint8_t* dst, uint32_t width, uint32_t height,               \
                                      int32_t srcSkip, int32_t alphaSkip, int32_t dstSkip) {       \
    return toRgba(YuvLayout::YUYVA, RgbLayout::to, CoefSet::k##set, srcYuyv, srcAlpha, dst, width, \
                  height, srcSkip, alphaSkip, dstSkip, 0);                                         \
  }
#define YUV444_TO_RGBA(from, to, set)                                                         \
  opResult op##from##_##to##_##set##_SSE(const uint8_t* src, uint8_t* dst, uint32_t width,    \
                                         uint32_t height, int32_t srcSkip, int32_t dstSkip) { \
    return toRgba(YuvLayout::from, RgbLayout::to, CoefSet::k##set, src, nullptr, dst, width,  \
                  height, srcSkip, 0, dstSkip, 0);                                            \
  }

#define EACH_SET(DEFINE, ...) \
  DEFINE(__VA_ARGS__, 601S)   \
  DEFINE(__VA_ARGS__, 601NS)  \
  DEFINE(__VA_ARGS__, 709S)   \
  DEFINE(__VA_ARGS__, 709NS)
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
