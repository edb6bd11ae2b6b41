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
// samples; a half-sample position is its own pair, whose mean is itself.
// The pair's offsets by phase (qx & 3, qy & 3), in quarter samples, so
// that no branch depends on the position: a x, a y, b x, b y.
inline constexpr int8_t quarter_pair[16][4] = {
    {0, 0, 0, 0},  {-1, 0, 1, 0},  {0, 0, 0, 0},  {-1, 0, 1, 0},   // qy & 3 == 0
    {0, -1, 0, 1}, {1, -1, -1, 1}, {0, -1, 0, 1}, {-1, -1, 1, 1},  // 1
    {0, 0, 0, 0},  {-1, 0, 1, 0},  {0, 0, 0, 0},  {-1, 0, 1, 0},   // 2
    {0, -1, 0, 1}, {-1, -1, 1, 1}, {0, -1, 0, 1}, {1, -1, -1, 1},  // 3
};

inline void quarter_sources(const avce_subpel_planes* p, int32_t qx, int32_t qy, const uint8_t** a,
                            const uint8_t** b) {
  const int8_t* d = quarter_pair[4 * (qy & 3) + (qx & 3)];
  *a = half_sample(p, (qx + d[0]) >> 1, (qy + d[1]) >> 1);
  *b = half_sample(p, (qx + d[2]) >> 1, (qy + d[3]) >> 1);
}

}  // namespace avce_subpel
