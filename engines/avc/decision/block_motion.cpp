#include "decision/block_motion.h"

#include "picture/picture_encoder.h"

namespace {

int entry(int32_t block, int s) {
  return avce_grid(2 * (block & 1) + (s & 1), (block & 2) + (s >> 1));
}

}  // namespace

void md_save_block8x8(const avce_picture_encoder* pe, int32_t block, avce_block8x8_motion* m) {
  const avce_macroblock& mb = pe->mb;
  m->pred_dir = mb.pred_dir[block];
  for (int l = 0; l < 2; ++l) {
    m->ref_idx[l] = mb.ref_idx_cache[l][entry(block, 0)];
    for (int s = 0; s < 4; ++s)
      for (int c = 0; c < 2; ++c) {
        m->mv[l][s][c] = mb.mv_cache[l][entry(block, s)][c];
        m->mvd[l][s][c] = mb.mvd_cache[l][entry(block, s)][c];
      }
  }
}

void md_restore_block8x8(avce_picture_encoder* pe, int32_t block, const avce_block8x8_motion* m) {
  avce_macroblock& mb = pe->mb;
  mb.pred_dir[block] = m->pred_dir;
  for (int l = 0; l < 2; ++l) {
    const bool used = m->pred_dir == 2 || m->pred_dir == l;
    for (int s = 0; s < 4; ++s) {
      const int e = entry(block, s);
      mb.ref_idx_cache[l][e] = used ? m->ref_idx[l] : int8_t(-1);
      for (int c = 0; c < 2; ++c) {
        mb.mv_cache[l][e][c] = used ? m->mv[l][s][c] : int16_t(0);
        mb.mvd_cache[l][e][c] = m->mvd[l][s][c];
      }
    }
  }
}
