/*
 * Picks a macroblock shape from costs measured on source samples, not the reconstruction: 16x16
 * sets the starting cost, then 4x4 and 8x8, where enabled, must each undercut the best so far.
 */
#include "decision/intra_preselect.h"

#include <algorithm>

#include "motion/intra_pred.h"
#include "picture/picture_encoder.h"

int32_t md_intra4x4_preselect(avce_picture_encoder* pe, int8_t modes[16], int32_t bound) {
  const avce_mb_planes& at = pe->src_at_mb;
  // Costs are never negative, so the total only grows block by block.
  const int64_t sum =
      intra_best_4x4_blocks(pe, pe->src_y, at.p[0], at.stride[0], 60, 60, bound, modes);
  // Scaled in 64 bits and rounded down: a sum of 100 gives 6000 >> 5 = 187.
  return int32_t((sum * 60) >> 5);
}

int32_t md_intra8x8_preselect(avce_picture_encoder* pe, uint8_t modes[4], int32_t bound) {
  const avce_mb_planes& at = pe->src_at_mb;
  const int64_t sum =
      intra_best_8x8_blocks(pe, pe->src_y, at.p[0], at.stride[0], 90, 33, bound, modes);
  return int32_t((sum * 33) >> 5);
}

md_intra_estimate md_intra_blocks_preselect(avce_picture_encoder* pe, int32_t c16, int64_t enough,
                                            int8_t modes4[16], uint8_t modes8[4]) {
  md_intra_estimate e{c16, avce_shape_i16x16};
  if (pe->try_intra4x4) {
    const int32_t bound = int32_t(std::min<int64_t>(e.cost, enough));
    const int32_t c4 = md_intra4x4_preselect(pe, modes4, bound);
    // Beating c16 is not sufficient: with c16 1000 and enough 800, a c4 of 900 leaves 16x16 at
    // 1000.
    if (c4 < bound) e = {c4, avce_shape_i4x4};
  }
  if (pe->try_intra8x8) {
    // e.cost may now be the 4x4 cost; after 4x4 wins at 700, an equal c8 keeps 4x4.
    const int32_t bound = int32_t(std::min<int64_t>(e.cost, enough));
    const int32_t c8 = md_intra8x8_preselect(pe, modes8, bound);
    if (c8 < bound) e = {c8, avce_shape_i8x8};
  }
  return e;
}
