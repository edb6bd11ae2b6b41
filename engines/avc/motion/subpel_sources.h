#pragma once
// Where the samples of a half- or quarter-sample block position come from
// in a reference's phase planes, for every member of the sub-sample
// matching kernels.
#include <cstddef>

#include "motion/match_kernels.h"

namespace avce_subpel {

// The sample of half-sample position (hx, hy): its phase plane, column
// hx >> 1 and row hy >> 1 (floor division for negative positions).
inline const uint8_t* half_sample(const avce_subpel_planes* p, int32_t hx, int32_t hy) {
  return p->plane[2 * (hy & 1) + (hx & 1)] + ptrdiff_t(hy >> 1) * p->stride + (hx >> 1);
}

// A quarter-sample position is the rounded-up mean of the two nearest
// half-sample positions, the pairs that H.264 averages for its luma quarter
// samples. Returns false when the position is itself a half-sample one,
// read from *a alone.
inline bool quarter_sources(const avce_subpel_planes* p, int32_t qx, int32_t qy, const uint8_t** a,
                            const uint8_t** b) {
  const bool ox = qx & 1, oy = qy & 1;
  if (!ox && !oy) {
    *a = half_sample(p, qx >> 1, qy >> 1);
    return false;
  }
  int32_t ax, ay, bx, by;  // the two even positions averaged
  if (!ox) {
    ax = bx = qx;
    ay = qy - 1;
    by = qy + 1;
  } else if (!oy) {
    ax = qx - 1;
    bx = qx + 1;
    ay = by = qy;
  } else if (((qx ^ qy) & 3) == 0) {
    ax = qx + 1;
    ay = qy - 1;
    bx = qx - 1;
    by = qy + 1;
  } else {
    ax = qx - 1;
    ay = qy - 1;
    bx = qx + 1;
    by = qy + 1;
  }
  *a = half_sample(p, ax >> 1, ay >> 1);
  *b = half_sample(p, bx >> 1, by >> 1);
  return true;
}

}  // namespace avce_subpel
