/*
 * Copies one 8x8 block's motion out of the macroblock caches and back. Both directions find the
 * block by its top-left entry, for example column 2, row 2 for block 3, and move its two rows
 * separately because the cache rows are kRow entries apart. The round trip is exact only for lists
 * the direction uses.
 */
#include "decision/block_motion.h"

#include <cstring>

#include "picture/picture_encoder.h"

namespace {

// The block's top-left entry in the caches; its two rows of two 4x4 blocks
// are adjacent entries, so each row moves as one piece.
int first_entry(int32_t block) { return avce_grid(2 * (block & 1), block & 2); }
constexpr int kRow = avce_grid(0, 1) - avce_grid(0, 0);

}  // namespace

void md_save_block8x8(const avce_picture_encoder* pe, int32_t block, avce_block8x8_motion* m) {
  const avce_macroblock& mb = pe->mb;
  const int e = first_entry(block);
  m->pred_dir = mb.pred_dir[block];
  for (int l = 0; l < 2; ++l) {
    m->ref_idx[l] = mb.ref_idx_cache[l][e];
    // Two vectors of two int16_t each, 8 bytes, go in one copy; this relies on horizontally
    // adjacent blocks being adjacent cache entries.
    std::memcpy(m->mv[l][0], mb.mv_cache[l][e], sizeof m->mv[l][0] * 2);
    std::memcpy(m->mv[l][2], mb.mv_cache[l][e + kRow], sizeof m->mv[l][0] * 2);
    std::memcpy(m->mvd[l][0], mb.mvd_cache[l][e], sizeof m->mvd[l][0] * 2);
    std::memcpy(m->mvd[l][2], mb.mvd_cache[l][e + kRow], sizeof m->mvd[l][0] * 2);
  }
}

void md_restore_block8x8(avce_picture_encoder* pe, int32_t block, const avce_block8x8_motion* m) {
  avce_macroblock& mb = pe->mb;
  const int e = first_entry(block);
  mb.pred_dir[block] = m->pred_dir;
  for (int l = 0; l < 2; ++l) {
    // Direction 2 uses both lists, 0 or 1 just its own, and -1 neither, which clears both.
    const bool used = m->pred_dir == 2 || m->pred_dir == l;
    const int8_t ref = used ? m->ref_idx[l] : int8_t(-1);
    mb.ref_idx_cache[l][e] = mb.ref_idx_cache[l][e + 1] = ref;
    mb.ref_idx_cache[l][e + kRow] = mb.ref_idx_cache[l][e + kRow + 1] = ref;
    if (used) {
      std::memcpy(mb.mv_cache[l][e], m->mv[l][0], sizeof m->mv[l][0] * 2);
      std::memcpy(mb.mv_cache[l][e + kRow], m->mv[l][2], sizeof m->mv[l][0] * 2);
    } else {
      std::memset(mb.mv_cache[l][e], 0, sizeof m->mv[l][0] * 2);
      std::memset(mb.mv_cache[l][e + kRow], 0, sizeof m->mv[l][0] * 2);
    }
    std::memcpy(mb.mvd_cache[l][e], m->mvd[l][0], sizeof m->mvd[l][0] * 2);
    std::memcpy(mb.mvd_cache[l][e + kRow], m->mvd[l][2], sizeof m->mvd[l][0] * 2);
  }
}
