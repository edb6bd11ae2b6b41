// BGRA against YUYV with a 16-bit alpha plane, full-range BT.601 in Q15 and
// Q14, plain scalar code.
#include <cstring>

#include "alpha_word.h"
#include "image_limits.h"
#include "imagefiles.h"

namespace {

inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The weights sum to 32769, one over 1.0 in Q15, and 16384 is the rounding half. White still fits
// a byte: 32769 * 255 + 16384 shifts down to 255.
inline int32_t lumaOf(const uint8_t* p) {
  return (9798 * p[2] + 19235 * p[1] + 3736 * p[0] + 16384) >> 15;
}
// 10855 and 5529 sum to 16384, so a grey pixel leaves just the 16384 from the extra 1, which
// shifts to 0 and gives exactly 128. Pure blue gives 256, one past a byte, so callers must clamp.
inline int32_t blueDifferenceOf(const uint8_t* p) {
  return ((16384 * (p[0] + 1) - 10855 * p[1] - 5529 * p[2]) >> 15) + 128;
}
inline int32_t redDifferenceOf(const uint8_t* p) {
  return ((16384 * (p[2] + 1) - 13720 * p[1] - 2664 * p[0]) >> 15) + 128;
}

bool sameSize(const IMG_Image* a, const IMG_Image* b) {
  return img::hasPicture(a) && img::hasPicture(b) && a->width == b->width && a->height == b->height;
}

// The alpha words go through memcpy because a byte pointer promises no 16-bit alignment; they are
// kept in the machine's own byte order.
void storeWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
uint16_t loadWord(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

// The target holds w * h * 2 bytes of YUYV, then as many of alpha words, filling the same w * h *
// 4 bytes as BGRA. The images need separate pixel buffers, since the first row's alpha already
// lands halfway down the picture.
int32_t IMG_ARGB2YUVA(IMG_Image* dst, const IMG_Image* src) {
  if (!sameSize(dst, src)) return 0;
  const size_t w = size_t(src->width), h = size_t(src->height);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* in = src->pixels + y * w * 4;
    uint8_t* out = dst->pixels + y * w * 2;
    uint8_t* alpha = dst->pixels + w * h * 2 + y * w * 2;
    for (size_t x = 0; x < w; x += 2, in += 8, out += 4) {
      // The last pixel of an odd row is paired with itself and keeps only
      // the Y and U bytes of its half group.
      const uint8_t* second = x + 1 < w ? in + 4 : in;
      out[0] = clamp255(lumaOf(in));
      out[1] = clamp255((blueDifferenceOf(in) + blueDifferenceOf(second) + 1) / 2);
      storeWord(alpha + x * 2, img::alphaWord(in[3]));
      if (x + 1 < w) {
        out[2] = clamp255(lumaOf(second));
        out[3] = clamp255((redDifferenceOf(in) + redDifferenceOf(second) + 1) / 2);
        storeWord(alpha + x * 2 + 2, img::alphaWord(second[3]));
      }
    }
  }
  return 1;
}

int32_t IMG_YUVA2ARGB(IMG_Image* dst, const IMG_Image* src) {
  if (!sameSize(dst, src)) return 0;
  const size_t w = size_t(src->width), h = size_t(src->height);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* in = src->pixels + y * w * 2;
    const uint8_t* alpha = src->pixels + w * h * 2 + y * w * 2;
    uint8_t* out = dst->pixels + y * w * 4;
    for (size_t x = 0; x < w; x += 2, in += 4, out += 8) {
      const bool pair = x + 1 < w;
      const int32_t u = in[1] - 128;
      const int32_t v = pair ? in[3] - 128 : 0;  // a lone pixel has no V byte
      // No rounding term is added, so the shifts round down: v = -1 gives r = -2, and v = 127
      // gives 178, which the clamp below cuts when luma exceeds 77.
      const int32_t b = (28393 * u) >> 14;
      const int32_t g = (-5638 * u - 11700 * v) >> 14;
      const int32_t r = (22970 * v) >> 14;
      for (size_t i = 0; i < (pair ? 2u : 1u); ++i) {
        const int32_t luma = in[i * 2];
        uint8_t* p = out + i * 4;
        p[0] = clamp255(luma + b);
        p[1] = clamp255(luma + g);
        p[2] = clamp255(luma + r);
        p[3] = img::alphaByte(loadWord(alpha + (x + i) * 2));
      }
    }
  }
  return 1;
}
