/*
 * Copies the macroblock's motion between the working caches and a compact record, so a choice
 * survives later use of the caches.
 */
#include "decision/level0_motion.h"

#include <cstring>

#include "picture/picture_encoder.h"

void md_save_motion_caches(const avce_picture_encoder* pe, avce_motion_caches* m) {
  const avce_macroblock& mb = pe->mb;
  std::memcpy(m->sub_mb_code, mb.sub_mb_code, 4);
  std::memcpy(m->pred_dir, mb.pred_dir, 4);
  for (int32_t l = 0; l < 2; ++l)
    for (int32_t k = 0; k < 16; ++k) {
      // Raster index to column and row: k = 6 is column 2, row 1.
      const int e = avce_grid(k & 3, k >> 2);
      m->ref_idx[l][k] = mb.ref_idx_cache[l][e];
      m->mv[l][k][0] = mb.mv_cache[l][e][0];
      m->mv[l][k][1] = mb.mv_cache[l][e][1];
    }
}

// Writes only the macroblock's own sixteen blocks; mb_shape is not in the record, so the caller
// sets it.
void md_restore_motion_caches(avce_picture_encoder* pe, const avce_motion_caches* m) {
  avce_macroblock& mb = pe->mb;
  std::memcpy(mb.sub_mb_code, m->sub_mb_code, 4);
  std::memcpy(mb.pred_dir, m->pred_dir, 4);
  for (int32_t l = 0; l < 2; ++l)
    for (int32_t k = 0; k < 16; ++k) {
      const int e = avce_grid(k & 3, k >> 2);
      mb.ref_idx_cache[l][e] = m->ref_idx[l][k];
      mb.mv_cache[l][e][0] = m->mv[l][k][0];
      mb.mv_cache[l][e][1] = m->mv[l][k][1];
    }
}
