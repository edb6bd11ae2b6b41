#pragma once
// What the block searches share: the planes of a plane set by level, the
// current block on them, position limits and the stepwise refinement of a
// result from one level to the next.
#include <algorithm>

#include "motion/match_kernels.h"
#include "motion/motion_search.h"
#include "motion/subpel_sources.h"

namespace avce_motion {

// Levels by their shift from quarter-sample positions.
enum Level : int32_t { kFull = 2, kHalf = 3, kQuarter = 4, kEighth = 5 };

struct Plane {
  const uint8_t* data;
  int32_t pitch;
  // The sample at (x, y) of this plane.
  const uint8_t* at(int32_t x, int32_t y) const { return data + ptrdiff_t(y) * pitch + x; }
};

inline Plane plane_of(const avce_plane_set* s, Level l) {
  switch (l) {
    case kHalf:
      return {s->half_res, s->half_res_pitch};
    case kQuarter:
      return {s->quarter_res, s->quarter_res_pitch};
    case kEighth:
      return {s->eighth_res, s->eighth_res_pitch};
    default:
      return {s->padded, s->padded_pitch};
  }
}

// The current block at (x, y) samples, on the level's plane (the full level
// reads the picture as given).
inline const uint8_t* current_block(const avce_plane_set* s, Level l, int32_t x, int32_t y,
                                    int32_t* pitch) {
  if (l == kFull) {
    *pitch = s->view_pitch;
    return s->view + ptrdiff_t(y) * s->view_pitch + x;
  }
  const Plane p = plane_of(s, l);
  *pitch = p.pitch;
  return p.at(x >> (l - 2), y >> (l - 2));
}

inline avce_subpel_planes subpel_planes(const avce_plane_set* s) {
  return {{s->padded, s->half_h, s->half_v, s->half_c}, s->padded_pitch};
}

// Inclusive bounds of positions, in quarter samples or a level's units.
struct Bounds {
  int32_t xlo, xhi, ylo, yhi;
  bool holds(avce_mv v) const { return v.x >= xlo && v.x <= xhi && v.y >= ylo && v.y <= yhi; }
  avce_mv clip(avce_mv v) const {
    return {std::clamp(v.x, xlo, std::max(xlo, xhi)), std::clamp(v.y, ylo, std::max(ylo, yhi))};
  }
  Bounds shifted(int32_t s) const { return {xlo >> s, xhi >> s, ylo >> s, yhi >> s}; }
};

// The horizontal limits of a block at x (see block_limits) with the
// vertical ones of `row`, for a caller that works a row's out once.
inline Bounds with_column_limits(const Bounds& row, int32_t x, int32_t hi_x) {
  return {std::max(4 * x - 8192, -64), std::min(4 * x + 8191, hi_x), row.ylo, row.yhi};
}
// Where a block at (x, y) may point: 2048 samples either way horizontally,
// the vertical range R, and no more than 16 samples outside the reference
// (the upper bounds hi_x, hi_y in quarter samples).
inline Bounds block_limits(int32_t x, int32_t y, const motion_search_params* p, int32_t hi_x,
                           int32_t hi_y) {
  const Bounds row{0, 0, std::max(4 * y - p->range, -64), std::min(4 * y + p->range - 1, hi_y)};
  return with_column_limits(row, x, hi_x);
}

inline const avce_plane_set* reference_of(const motion_search_params* p) {
  return p->chain[p->n - 1];
}

// A search over the window around twice `m` (radius r), clipped to `b`;
// the nine-position kernel when the clipped window is exactly 3 x 3.
inline avce_match refine_window(const Plane& ref, const uint8_t* cur, int32_t cur_pitch,
                                avce_match m, int32_t r, const Bounds& b, avce_search_fn window,
                                avce_search9_fn nine) {
  const int32_t x0 = std::max(2 * m.x - r, b.xlo), x1 = std::min(2 * m.x + r, b.xhi);
  const int32_t y0 = std::max(2 * m.y - r, b.ylo), y1 = std::min(2 * m.y + r, b.yhi);
  if (nine && x1 - x0 == 2 && y1 - y0 == 2)
    return nine(ref.data, ref.pitch, x0, y0, cur, cur_pitch);
  return window(ref.data, ref.pitch, x0, y0, x1, y1, cur, cur_pitch);
}

// The same one step finer at sub-sample precision. The refine kernels need
// the centre's cost, which is known when the window's centre is the
// previous best: its SAD one level finer is the same blocks' SAD (a
// full-sample position is its own half-sample block, a half-sample one its
// own pair of quarter-sample blocks). Where the limits clip the 3x3 window
// around it, what they leave (still holding the centre) is refined as a
// part of that window: the same positions in the same order as the window
// search, the centre's SAD known rather than matched again.
__attribute__((always_inline)) inline avce_match refine_subpel(
    const avce_subpel_planes& sp, const uint8_t* cur, int32_t cur_pitch, avce_match m, int32_t r,
    const Bounds& b, avce_subpel_search_fn window, avce_subpel_refine_fn nine,
    avce_subpel_refine_part_fn part) {
  const int32_t cx = 2 * m.x, cy = 2 * m.y;
  const int32_t x0 = std::max(cx - r, b.xlo), x1 = std::min(cx + r, b.xhi);
  const int32_t y0 = std::max(cy - r, b.ylo), y1 = std::min(cy + r, b.yhi);
  if (x0 >= cx - 1 && x1 <= cx + 1 && y0 >= cy - 1 && y1 <= cy + 1) {
    if (x1 - x0 == 2 && y1 - y0 == 2) return nine(&sp, x0, y0, cur, cur_pitch, m.cost);
    if (x0 <= cx && cx <= x1 && y0 <= cy && cy <= y1) {
      // The columns and rows of the 3x3 window the limits leave, as bits.
      const uint32_t cols = uint32_t(x0 < cx) | 2u | uint32_t(x1 > cx) << 2;
      const uint32_t rows = uint32_t(y0 < cy) | 8u | uint32_t(y1 > cy) << 6;
      return part(&sp, cx - 1, cy - 1, cur, cur_pitch, m.cost, cols * rows);
    }
  }
  return window(&sp, x0, y0, x1, y1, cur, cur_pitch);
}
// What the macroblock and 8x8 block searches of one picture search read,
// worked out once rather than for each block.
struct BlockSearchContext {
  explicit BlockSearchContext(const motion_search_params* params, const avce_match_kernels& kernels)
      : p(params),
        k(kernels),
        sp(subpel_planes(reference_of(params))),
        origins(&sp),
        ref_full(plane_of(reference_of(params), kFull)),
        ref_half(plane_of(reference_of(params), kHalf)),
        ref_quarter(plane_of(reference_of(params), kQuarter)),
        cur_full{params->current->view, params->current->view_pitch},
        cur_half(plane_of(params->current, kHalf)),
        cur_quarter(plane_of(params->current, kQuarter)) {}
  // The quarter-sample SAD of an N x N block of the current picture at
  // (qx, qy), from the pair of phase-plane blocks of that position: at a
  // half-sample position, whose pair is one block twice, that block's
  // plain SAD (the same cost; the current block first, as the 16x16
  // member wants it).
  int32_t qpel_cost(avce_sad_avg_fn avg, avce_sad_fn full, int32_t qx, int32_t qy,
                    const uint8_t* cur) const {
    const uint8_t *a, *b;
    origins.sources(qx, qy, &a, &b);
    if (a == b) return full(cur, cur_full.pitch, a, origins.stride());
    return avg(a, origins.stride(), b, origins.stride(), cur, cur_full.pitch);
  }

  const motion_search_params* p;  // early_cost changes between stages
  const avce_match_kernels& k;
  const avce_subpel_planes sp;
  const avce_subpel::quarter_origins origins;
  const Plane ref_full, ref_half, ref_quarter;
  const Plane cur_full, cur_half, cur_quarter;
};

// The windowed searches of a macroblock and an 8x8 block at (x, y)
// samples, whose current samples are at cur, over the quarter-sample
// positions wmin .. wmax.
avce_mv_cost search_mb_window(const BlockSearchContext& s, int32_t x, int32_t y, const uint8_t* cur,
                              avce_mv wmin, avce_mv wmax);
avce_mv_cost search_sub8x8_window(const BlockSearchContext& s, int32_t x, int32_t y,
                                  const uint8_t* cur, const Bounds& win);
inline avce_mv_cost search_sub8x8_window(const BlockSearchContext& s, int32_t x, int32_t y,
                                         const uint8_t* cur, avce_mv wmin, avce_mv wmax) {
  const Bounds win{wmin.x, wmax.x, wmin.y, wmax.y};
  return search_sub8x8_window(s, x, y, cur, win);
}

// The same with the proposal tested first: taken when it lies in the window
// and costs at most the early cost. Most blocks end here, so this part is
// inline at its callers.
inline bool in_window(avce_mv v, avce_mv wmin, avce_mv wmax) {
  return v.x >= wmin.x && v.x <= wmax.x && v.y >= wmin.y && v.y <= wmax.y;
}
template <int N>
inline avce_mv_cost search_block(const BlockSearchContext& s, int32_t x, int32_t y,
                                 avce_mv proposal, avce_mv wmin, avce_mv wmax) {
  static_assert(N == 8 || N == 16);
  const uint8_t* cur = s.cur_full.at(x, y);
  if (in_window(proposal, wmin, wmax)) {
    const int32_t c =
        N == 16 ? s.qpel_cost(s.k.sad_avg_16x16, s.k.sad_16x16, proposal.x, proposal.y, cur)
                : s.qpel_cost(s.k.sad_avg_8x8, s.k.sad_8x8, proposal.x, proposal.y, cur);
    if (c <= s.p->early_cost) return {proposal, c};
  }
  if constexpr (N == 16) return search_mb_window(s, x, y, cur, wmin, wmax);
  return search_sub8x8_window(s, x, y, cur, wmin, wmax);
}
inline avce_mv_cost search_mb(const BlockSearchContext& s, int32_t x, int32_t y, avce_mv proposal,
                              avce_mv wmin, avce_mv wmax) {
  return search_block<16>(s, x, y, proposal, wmin, wmax);
}
inline avce_mv_cost search_sub8x8(const BlockSearchContext& s, int32_t x, int32_t y,
                                  avce_mv proposal, avce_mv wmin, avce_mv wmax) {
  return search_block<8>(s, x, y, proposal, wmin, wmax);
}

}  // namespace avce_motion
