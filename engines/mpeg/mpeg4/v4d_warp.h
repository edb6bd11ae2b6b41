#pragma once
// Warping from sprite trajectories: global motion compensation of S-VOPs.
#include <cstdint>

#include "mpeg4/v4d_motion.h"

// v limited to [lo, hi].
inline int64_t v4d_clamp64(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// One sample of a plane at position (px, py) in 1/2^a units: bilinear
// between the four neighbours, each clamped to the plane.
inline uint8_t v4d_warp_sample(const uint8_t* plane, int stride, int w, int h, int64_t px,
                               int64_t py, int a, int rounding) {
  const int s = 1 << a;
  const int fx = int(px & (s - 1)), fy = int(py & (s - 1));
  const int64_t x0 = px >> a, y0 = py >> a;
  const int xa = int(v4d_clamp64(x0, 0, w - 1)), xb = int(v4d_clamp64(x0 + 1, 0, w - 1));
  const int ya = int(v4d_clamp64(y0, 0, h - 1)), yb = int(v4d_clamp64(y0 + 1, 0, h - 1));
  const uint8_t* ra = plane + intptr_t(ya) * stride;
  const uint8_t* rb = plane + intptr_t(yb) * stride;
  const int top = ra[xa] * (s - fx) + ra[xb] * fx;
  const int bottom = rb[xa] * (s - fx) + rb[xb] * fx;
  return uint8_t((top * (s - fy) + bottom * fy + s * s / 2 - rounding) >> (2 * a));
}

// Derives the warp of the picture's trajectory (its decoded points, the
// VOP size and the VOL's accuracy) into st->warp.
void v4d_warp_setup(v4d_state* st, const v4c_picture* pic);
// The luminance vector of a global-motion macroblock: the mean displacement
// of its samples in vector units, limited to the forward f_code range.
v4d_mv v4d_gmc_vector(const v4d_state* st, const v4c_picture* pic, int mb);
// The warped prediction of one macroblock (16x16 luminance, 8x8 chroma).
void v4d_gmc_macroblock(const v4d_state* st, v4c_picture* pic, int mb, const v4c_picture* ref);
