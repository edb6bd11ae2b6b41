// The three half-sample planes of a luma, by the member of the processor's
// level.
#include "input/input_kernels.h"
#include "input/planes.h"
#include "support/avce_routines.h"

namespace {

int32_t planes_of_level(const avce_plane_ref planes[4], int32_t width, int32_t height, int32_t pad,
                        int32_t extend_luma) {
  if (pad < 4) return 1;  // the filter's taps need 3 samples of border and one more
  if (width <= 0 || height <= 0) return 0;
  return avce_rt().hpel.planes(planes, width, height, pad, extend_luma);
}

}  // namespace

int32_t avce_half_sample_planes(const avce_plane_ref planes[4], int32_t width, int32_t height,
                                int32_t max_value, int32_t pad) {
  (void)max_value;  // 8-bit samples
  return planes_of_level(planes, width, height, pad, 0);
}

int32_t avce_extend_and_half_sample_planes(const avce_plane_ref planes[4], int32_t width,
                                           int32_t height, int32_t max_value, int32_t pad) {
  (void)max_value;
  return planes_of_level(planes, width, height, pad, 1);
}
