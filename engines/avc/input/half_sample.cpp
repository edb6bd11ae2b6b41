// The three half-sample planes of an edge-extended luma plane. Samples
// whose six taps in one direction all lie in the replicated border equal
// the border itself, so they are copied rather than filtered; only the
// columns -2 .. width and the rows -2 .. height are filtered.
#include <cstdlib>
#include <cstring>

#include "input/planes.h"
#include "support/avce_routines.h"

int32_t avce_half_sample_planes(const avce_plane_ref planes[4], int32_t width, int32_t height,
                                int32_t max_value, int32_t pad) {
  (void)max_value;  // 8-bit samples
  if (pad < 4) return 1;  // the filter's taps need 3 samples of border and one more
  if (width <= 0 || height <= 0) return 0;
  const avce_hpel_kernels& k = avce_rt().hpel;
  const uint8_t* luma = planes[0].data;
  const int32_t lp = planes[0].pitch;
  uint8_t* hp = planes[1].data;
  uint8_t* vp = planes[2].data;
  uint8_t* cp = planes[3].data;
  const int32_t hpp = planes[1].pitch, vpp = planes[2].pitch, cpp = planes[3].pitch;
  const int32_t full = width + 2 * pad;
  // One row of the vertical pass's unrounded sums, over the whole padded
  // width, for the centre pass of the same row.
  auto* sums = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * size_t(full)));
  if (!sums) return 1;
  const int32_t n = width + 3;  // filtered columns -2 .. width
  for (int32_t y = -pad; y < height + pad; ++y) {
    const uint8_t* l = luma + y * lp;
    uint8_t* h = hp + y * hpp;
    uint8_t* v = vp + y * vpp;
    uint8_t* c = cp + y * cpp;
    std::memcpy(h - pad, l - pad, size_t(pad - 2));
    k.h(h - 2, l - 2, n);
    std::memcpy(h + width + 1, l + width + 1, size_t(pad - 1));
    if (y < -2 || y > height) {
      std::memcpy(v - pad, l - pad, size_t(full));
      std::memcpy(c - pad, h - pad, size_t(full));
      continue;
    }
    k.v(v - pad, sums, l - pad, lp, full);
    std::memcpy(c - pad, v - pad, size_t(pad - 2));
    k.c(c - 2, sums + pad - 2, n);
    std::memcpy(c + width + 1, v + width + 1, size_t(pad - 1));
  }
  std::free(sums);
  return 0;
}
