// The three half-sample planes of an edge-extended luma, by the member of
// the processor's level.
#include "input/input_kernels.h"
#include "input/planes.h"
#include "support/avce_routines.h"

int32_t avce_half_sample_planes(const avce_plane_ref planes[4], int32_t width, int32_t height,
                                int32_t max_value, int32_t pad) {
  (void)max_value;        // 8-bit samples
  if (pad < 4) return 1;  // the filter's taps need 3 samples of border and one more
  if (width <= 0 || height <= 0) return 0;
  return avce_rt().hpel.planes(planes, width, height, pad);
}
