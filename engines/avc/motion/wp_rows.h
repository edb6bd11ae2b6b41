#pragma once
// Weighted prediction of H.264 sample by sample over columns x0 .. x1 - 1
// of work-block rows (16 bytes apart): the plain members, and the columns
// the SSE2 members leave over.
#include <algorithm>
#include <cstdint>

namespace avce_wp {

inline void uni_columns(uint8_t* dst, int32_t x0, int32_t x1, int32_t height, const uint8_t* src,
                        int32_t w, int32_t rnd, int32_t log_wd, int32_t o, int32_t max) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t v = ((src[16 * y + x] * w + rnd) >> log_wd) + o;
      dst[16 * y + x] = uint8_t(std::clamp(v, 0, max));
    }
}

inline void bi_columns(uint8_t* dst, int32_t x0, int32_t x1, int32_t height, const uint8_t* src0,
                       int32_t w0, const uint8_t* src1, int32_t w1, int32_t rnd, int32_t shift,
                       int32_t o, int32_t max) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t i = 16 * y + x;
      const int32_t v = ((src0[i] * w0 + src1[i] * w1 + rnd) >> shift) + o;
      dst[i] = uint8_t(std::clamp(v, 0, max));
    }
}

}  // namespace avce_wp
