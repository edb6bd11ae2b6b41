// Weighted sample prediction, plain integer code per sample.
#include "motion/weighted_pred.h"

#include <algorithm>

void wp_apply_uni(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src, int32_t w,
                  int32_t rnd, int32_t log_wd, int32_t o, int32_t max) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t v = ((src[16 * y + x] * w + rnd) >> log_wd) + o;
      dst[16 * y + x] = uint8_t(std::clamp(v, 0, max));
    }
}

void wp_apply_bi(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src0, int32_t w0,
                 const uint8_t* src1, int32_t w1, int32_t rnd, int32_t shift, int32_t o,
                 int32_t max) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t i = 16 * y + x;
      const int32_t v = ((src0[i] * w0 + src1[i] * w1 + rnd) >> shift) + o;
      dst[i] = uint8_t(std::clamp(v, 0, max));
    }
}
