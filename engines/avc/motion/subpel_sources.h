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
// By phase (qx & 3, qy & 3), each of the pair is a phase plane and a step
// in whole samples from (qx >> 2, qy >> 2), so no branch depends on the
// position.
struct quarter_source {
  int8_t plane, dx, dy;
};
struct quarter_pair {
  quarter_source a, b;
};

// The pair of one phase from its two half-sample positions, given as
// offsets in quarter samples from the phase's position.
constexpr quarter_source source_at(int fx, int fy, int ox, int oy) {
  const int hx = (fx + ox) >> 1, hy = (fy + oy) >> 1;  // floor division
  return {int8_t(2 * (hy & 1) + (hx & 1)), int8_t(hx >> 1), int8_t(hy >> 1)};
}
constexpr quarter_pair pair_of(int phase) {
  const int fx = phase & 3, fy = phase >> 2;
  int ax = 0, ay = 0, bx = 0, by = 0;
  if (fx & 1 && fy & 1) {
    // Diagonal positions: the pair on the diagonal through the nearest
    // half-sample positions, whose direction depends on the quadrant.
    const bool rising = fx == fy;
    ax = rising ? 1 : -1, ay = -1, bx = rising ? -1 : 1, by = 1;
  } else if (fx & 1) {
    ax = -1, bx = 1;
  } else if (fy & 1) {
    ay = -1, by = 1;
  }
  return {source_at(fx, fy, ax, ay), source_at(fx, fy, bx, by)};
}
inline constexpr quarter_pair quarter_pairs[16] = {
    pair_of(0),  pair_of(1),  pair_of(2),  pair_of(3), pair_of(4),  pair_of(5),
    pair_of(6),  pair_of(7),  pair_of(8),  pair_of(9), pair_of(10), pair_of(11),
    pair_of(12), pair_of(13), pair_of(14), pair_of(15)};

// Where the pair of one phase starts for the position (0, 0) of that phase.
inline const uint8_t* source_origin(const avce_subpel_planes* p, const quarter_source& s) {
  return p->plane[s.plane] + ptrdiff_t(s.dy) * p->stride + s.dx;
}

inline void quarter_sources(const avce_subpel_planes* p, int32_t qx, int32_t qy, const uint8_t** a,
                            const uint8_t** b) {
  const quarter_pair& q = quarter_pairs[4 * (qy & 3) + (qx & 3)];
  const ptrdiff_t base = ptrdiff_t(qy >> 2) * p->stride + (qx >> 2);
  *a = source_origin(p, q.a) + base;
  *b = source_origin(p, q.b) + base;
}

// The pairs' origins of every phase worked out once, for a caller that
// matches many positions in the same planes.
class quarter_origins {
 public:
  quarter_origins() = default;  // for arrays filled by assignment
  explicit quarter_origins(const avce_subpel_planes* p) : stride_(p->stride) {
    for (int i = 0; i < 16; ++i) {
      origin_a_[i] = source_origin(p, quarter_pairs[i].a);
      origin_b_[i] = source_origin(p, quarter_pairs[i].b);
    }
  }
  // The same pair as quarter_sources gives. The phase is worked out in
  // unsigned arithmetic and each of the pair comes from its own table, so
  // both loads index by the phase directly.
  void sources(int32_t qx, int32_t qy, const uint8_t** a, const uint8_t** b) const {
    const size_t phase = (uint32_t(qy) << 2 & 12) | (uint32_t(qx) & 3);
    const ptrdiff_t base = ptrdiff_t(qy >> 2) * stride_ + (qx >> 2);
    *a = origin_a_[phase] + base;
    *b = origin_b_[phase] + base;
  }
  int32_t stride() const { return int32_t(stride_); }

 private:
  const uint8_t* origin_a_[16] = {};
  const uint8_t* origin_b_[16] = {};
  ptrdiff_t stride_ = 0;
};

}  // namespace avce_subpel
