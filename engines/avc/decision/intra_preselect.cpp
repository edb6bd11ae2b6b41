#include "decision/intra_preselect.h"

#include "motion/intra_pred.h"
#include "picture/picture_encoder.h"

int32_t md_intra4x4_preselect(avce_picture_encoder* pe, int8_t modes[16], int32_t bound) {
  const avce_mb_planes& at = pe->src_at_mb;
  int64_t sum = 0;
  for (int32_t blk = 0; blk < 16; ++blk) {
    const int32_t x = blk & 3, y = blk >> 2;
    int32_t cost;
    const int32_t mode =
        intra_best_4x4(pe, pe->src_y + 64 * y + 4 * x, at.p[0], at.stride[0], x, y, 60, &cost);
    sum += cost;
    pe->mb.intra4x4_mode_cache[avce_grid(x, y)] = int8_t(mode);
    modes[blk] = int8_t(mode);
    // Costs are never negative, so the total only grows from here.
    if (((sum * 60) >> 5) >= bound) break;
  }
  return int32_t((sum * 60) >> 5);
}

int32_t md_intra8x8_preselect(avce_picture_encoder* pe, uint8_t modes[4], int32_t bound) {
  const avce_mb_planes& at = pe->src_at_mb;
  int64_t sum = 0;
  for (int32_t b8 = 0; b8 < 4; ++b8) {
    const int32_t x = 2 * (b8 & 1), y = 2 * (b8 >> 1);
    int32_t cost;
    const int32_t mode =
        intra_best_8x8(pe, pe->src_y + 64 * y + 4 * x, at.p[0], at.stride[0], x, y, 90, &cost);
    sum += cost;
    for (int32_t j = 0; j < 2; ++j)
      for (int32_t i = 0; i < 2; ++i)
        pe->mb.intra4x4_mode_cache[avce_grid(x + i, y + j)] = int8_t(mode);
    modes[b8] = uint8_t(mode);
    if (((sum * 33) >> 5) >= bound) break;
  }
  return int32_t((sum * 33) >> 5);
}
