// Plain members of the half-sample family.
#include "input/hpel_walk.h"
#include "input/input_kernels.h"

namespace {

inline uint8_t clip255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline int32_t tap6(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

}  // namespace

void avce_hpel_h_plain(uint8_t* dst, const uint8_t* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    dst[i] = clip255((tap6(s[i - 2], s[i - 1], s[i], s[i + 1], s[i + 2], s[i + 3]) + 16) >> 5);
}

void avce_hpel_v_plain(uint8_t* dst, int16_t* sums, const uint8_t* s, int32_t p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = tap6(s[i - 2 * p], s[i - p], s[i], s[i + p], s[i + 2 * p], s[i + 3 * p]);
    sums[i] = int16_t(v);
    dst[i] = clip255((v + 16) >> 5);
  }
}

// The 20-bit sum of six 16-bit sums in 16-bit steps: with a, b, c the outer,
// middle and inner pairs, ((a - b) / 4 - b + c) / 4 + c is the sum / 16
// rounded down, and (that + 32) >> 6 the sum rounded at 1024.
void avce_hpel_c_plain(uint8_t* dst, const int16_t* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = s[i - 2] + s[i + 3];
    const int32_t b = s[i - 1] + s[i + 2];
    const int32_t c = s[i] + s[i + 1];
    const int32_t t = ((((a - b) >> 2) - b + c) >> 2) + c;
    dst[i] = clip255((t + 32) >> 6);
  }
}

int32_t avce_hpel_planes_plain(const avce_plane_ref planes[4], int32_t width, int32_t height,
                               int32_t pad, int32_t extend_luma) {
  avce_hpel_byte_rows<avce_hpel_h_plain, avce_hpel_v_plain, avce_hpel_c_plain> rows;
  return avce_hpel_walk(planes, width, height, pad, extend_luma != 0, rows);
}
