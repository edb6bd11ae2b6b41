#include "decision/intra_preselect.h"

#include "motion/intra_pred.h"
#include "picture/picture_encoder.h"

int32_t md_intra4x4_preselect(avce_picture_encoder* pe, int8_t modes[16], int32_t bound) {
  const avce_mb_planes& at = pe->src_at_mb;
  // Costs are never negative, so the total only grows block by block.
  const int64_t sum =
      intra_best_4x4_blocks(pe, pe->src_y, at.p[0], at.stride[0], 60, 60, bound, modes);
  return int32_t((sum * 60) >> 5);
}

int32_t md_intra8x8_preselect(avce_picture_encoder* pe, uint8_t modes[4], int32_t bound) {
  const avce_mb_planes& at = pe->src_at_mb;
  const int64_t sum =
      intra_best_8x8_blocks(pe, pe->src_y, at.p[0], at.stride[0], 90, 33, bound, modes);
  return int32_t((sum * 33) >> 5);
}
