#pragma once
// pixconv: packed RGB <-> YUV with BT.601 or BT.709 coefficients for studio
// (S) or full-range (NS) RGB. Each routine is named
//   op<source>_<destination>_<set>_SSE, set one of 601S, 601NS, 709S, 709NS,
// e.g. opBGR24_YUYV_709S_SSE or opYUYVA_RGBA_709S_SSE; a source matted over
// black or white names its matte before the destination, as in
// opBGRA_BlackMat_YUYV_601S_SSE, and is un-matted before the conversion. Skips are the signed
// bytes added to each plane's pointer after a row (pitch minus row bytes; a
// negative skip walks a bottom-up picture). Results: 0 converted, -1 rejected
// before anything was read or written (height 0; a YUYV or YUYVA side with an
// odd width or one below 2; width 0). The routines use SSE2 where the
// processor level allows (AVX2 for the busiest bodies) and keep no state.
#include "colour_op_types.h"

#define PIXCONV_EXPORT extern "C" __attribute__((visibility("default")))

// opPlainFunc
#define PIXCONV_PLAIN(name)                                                                       \
  PIXCONV_EXPORT opResult name(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, \
                               int32_t srcSkip, int32_t dstSkip);
// opAlphaFillFunc
#define PIXCONV_FILL(name)                                                           \
  PIXCONV_EXPORT opResult name(const uint8_t* src, uint32_t alphaFill, uint8_t* dst, \
                               uint32_t width, uint32_t height, int32_t srcSkip, int32_t dstSkip);
// opAlphaPlaneFunc
#define PIXCONV_TO_PLANE(name)                                                                    \
  PIXCONV_EXPORT opResult name(const uint8_t* src, uint8_t* dstYuyv, uint8_t* dstAlpha,           \
                               uint32_t width, uint32_t height, int32_t srcSkip, int32_t dstSkip, \
                               int32_t alphaSkip);
// opAlphaPlaneFromFunc
#define PIXCONV_FROM_PLANE(name)                                                              \
  PIXCONV_EXPORT opResult name(const uint8_t* srcYuyv, const uint8_t* srcAlpha, uint8_t* dst, \
                               uint32_t width, uint32_t height, int32_t srcSkip,              \
                               int32_t alphaSkip, int32_t dstSkip);

#define PIXCONV_SETS(DECLARE, src, dst) \
  DECLARE(op##src##_##dst##_601S_SSE)   \
  DECLARE(op##src##_##dst##_601NS_SSE)  \
  DECLARE(op##src##_##dst##_709S_SSE)   \
  DECLARE(op##src##_##dst##_709NS_SSE)

#define PIXCONV_TO_RGBA(DECLARE, src) \
  PIXCONV_SETS(DECLARE, src, BGRA)    \
  PIXCONV_SETS(DECLARE, src, RGBA)    \
  PIXCONV_SETS(DECLARE, src, ARGB)    \
  PIXCONV_SETS(DECLARE, src, ABGR)

// 4-byte RGB with alpha, plain or matted, to YUV.
#define PIXCONV_FROM_RGBA(src)               \
  PIXCONV_SETS(PIXCONV_PLAIN, src, YUYV)     \
  PIXCONV_SETS(PIXCONV_TO_PLANE, src, YUYVA) \
  PIXCONV_SETS(PIXCONV_PLAIN, src, VUYA)     \
  PIXCONV_SETS(PIXCONV_PLAIN, src, AYUV)
#define PIXCONV_FROM_RGBA_ALL(src)  \
  PIXCONV_FROM_RGBA(src)            \
  PIXCONV_FROM_RGBA(src##_BlackMat) \
  PIXCONV_FROM_RGBA(src##_WhiteMat)
PIXCONV_FROM_RGBA_ALL(BGRA)
PIXCONV_FROM_RGBA_ALL(RGBA)
PIXCONV_FROM_RGBA_ALL(ARGB)
PIXCONV_FROM_RGBA_ALL(ABGR)

// 3-byte RGB to YUV.
PIXCONV_SETS(PIXCONV_PLAIN, BGR24, YUYV)
PIXCONV_SETS(PIXCONV_PLAIN, RGB24, YUYV)
PIXCONV_SETS(PIXCONV_FILL, BGR24, VUYA)
PIXCONV_SETS(PIXCONV_FILL, RGB24, VUYA)
PIXCONV_SETS(PIXCONV_FILL, BGR24, AYUV)
PIXCONV_SETS(PIXCONV_FILL, RGB24, AYUV)

// YUV to 4-byte RGB with alpha.
PIXCONV_TO_RGBA(PIXCONV_FILL, YUYV)
PIXCONV_TO_RGBA(PIXCONV_FROM_PLANE, YUYVA)
PIXCONV_TO_RGBA(PIXCONV_PLAIN, VUYA)
PIXCONV_TO_RGBA(PIXCONV_PLAIN, AYUV)

// YUV to 3-byte RGB.
PIXCONV_SETS(PIXCONV_PLAIN, YUYV, BGR24)
PIXCONV_SETS(PIXCONV_PLAIN, YUYV, RGB24)
PIXCONV_SETS(PIXCONV_PLAIN, VUYA, BGR24)
PIXCONV_SETS(PIXCONV_PLAIN, VUYA, RGB24)
PIXCONV_SETS(PIXCONV_PLAIN, AYUV, BGR24)
PIXCONV_SETS(PIXCONV_PLAIN, AYUV, RGB24)
