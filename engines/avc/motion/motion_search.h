#pragma once
// The picture-level motion search: for every macroblock of a current
// picture or field, its best 16x16 position and the best positions of its
// four 8x8 blocks in a reference, reached through the pictures that lie
// between them. Positions are absolute quarter-sample coordinates in the
// reference of the block's top-left sample; zero motion for a block at
// (x, y) is (4x, 4y).
#include <cstdint>

#include "input/picture.h"

constexpr int32_t avce_max_chain = 32;

struct motion_search_params {
  // Copied from the encoder: the level switches and radii, then the vertical
  // range. coarse: nonzero enables the eighth-resolution chain level and the
  // quarter-resolution macroblock level, its value the radius of the
  // half-resolution refinement; reduced: nonzero enables the levels below
  // full resolution, its value the integer-sample refinement radius.
  int32_t coarse;
  int32_t reduced;
  int32_t hpel_radius;
  int32_t qpel_radius;
  int32_t early_cost;  // working: the windowed searches' acceptance cost
  int32_t encoder_range;
  avce_plane_set* current;  // set by search_picture_motion
  // The chain pictures in display order from the current picture towards
  // the reference; chain[n - 1] is the reference.
  avce_plane_set* chain[avce_max_chain];
  int32_t n;
  int32_t range;     // vertical, quarter samples
  int32_t radius_x;  // chain radii, quarter samples
  int32_t radius_y;
};

// One macroblock's result, read by the coding core as ten 32-bit words.
struct mb_motion_pos {
  int16_t x, y;
};
struct mb_motion_block {
  mb_motion_pos pos;
  int32_t cost;
};
struct mb_motion_cell {
  mb_motion_pos pos;
  int32_t cost;
  mb_motion_block sub[4];  // top left, top right, bottom left, bottom right
};
static_assert(sizeof(mb_motion_cell) == 40);

// A position with room to move before it is clipped and stored.
struct avce_mv {
  int32_t x, y;
  bool operator==(const avce_mv&) const = default;
};
inline avce_mv avce_mv_of(mb_motion_pos p) { return {p.x, p.y}; }
inline mb_motion_pos avce_pos_of(avce_mv v) { return {int16_t(v.x), int16_t(v.y)}; }

struct avce_mv_cost {
  avce_mv pos;
  int32_t cost;
};

// The cost of a 32x32 block below which its coarse search marks it as
// cheap: the propagation sweeps then take every differing proposal.
constexpr int32_t avce_low_cost_mark = 1 << 16;

// A propagated proposal replaces the stored result when it costs at most
// 256/250 of it (about 2.4 % more), so smooth motion wins near-ties.
inline bool avce_motion_accepts(int32_t proposed, int32_t stored) {
  return (proposed * 250 >> 8) <= stored;
}

// Fills the (width / 16) x (height / 16) cells of `cells` for `current`
// against params->chain[n - 1]. With n outside 1 .. 32 every cell is left at
// zero motion with the highest cost.
void search_picture_motion(motion_search_params* params, avce_plane_set* current,
                           mb_motion_cell* cells);

// The block searches. x, y are the block's position in samples.
avce_mv_cost search_block32(int32_t y, int32_t x, const motion_search_params* p, avce_mv proposal);
avce_mv search_mb_border(int32_t y, int32_t x, const motion_search_params* p, avce_mv proposal);
avce_mv pick_border_mb(int32_t y, int32_t x, const motion_search_params* p, avce_mv proposal);
// The macroblock and 8x8 block searches (motion/search_levels.h) take the
// planes and kernels of a whole picture search, set up once.
