// The plain members: the reference the wider ones are checked against.
#include "decision/preanalysis_kernels.h"

#include <cstdlib>

namespace {

void quad_sad_16x16(const uint8_t* src, const uint8_t* pred, int32_t sad[4]) {
  for (int32_t q = 0; q < 4; ++q) sad[q] = 0;
  // The shifts pick the quadrant in raster order: row 9, column 3 adds to 2 * 1 + 0 = 2, the lower
  // left.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      sad[2 * (y >> 3) + (x >> 3)] += std::abs(src[16 * y + x] - pred[16 * y + x]);
}

void avg2_quad_sad_16x16(uint8_t* dst, const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb,
                         const uint8_t* src, int32_t sad[4]) {
  // A tie rounds up, as the byte averages of the wider members do: 2 and 3 give (2 + 3 + 1) >> 1 =
  // 3. The sum is taken in int, so 255 + 255 + 1 does not wrap.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      dst[16 * y + x] = uint8_t((a[sa * y + x] + b[sb * y + x] + 1) >> 1);
  quad_sad_16x16(src, dst, sad);
}

void avg_quad_sad_16x16(const uint8_t* a, const uint8_t* b, const uint8_t* src, int32_t sad[4]) {
  // Packed in rows of 16, since quad_sad_16x16 takes no stride.
  uint8_t mean[256];
  for (int32_t i = 0; i < 256; ++i) mean[i] = uint8_t((a[i] + b[i] + 1) >> 1);
  quad_sad_16x16(src, mean, sad);
}

}  // namespace

void avce_pa_kernels_plain(avce_pa_kernels* k) {
  k->quad_sad_16x16 = quad_sad_16x16;
  k->avg2_quad_sad_16x16 = avg2_quad_sad_16x16;
  k->avg_quad_sad_16x16 = avg_quad_sad_16x16;
}
