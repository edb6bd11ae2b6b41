#include "decision/decide_steps.h"

#include "decision/rd_compare.h"
#include "picture/picture_encoder.h"

bool md_motion_searched(const avce_picture_encoder* pe) {
  const avce_ref_lists* l = pe->ref_lists;
  if (!l) return false;
  const int32_t lists = pe->slice_type == 1 ? 2 : 1;
  for (int32_t d = 0; d < lists; ++d) {
    if (l->ref_count[d] <= 0) return false;
    for (int32_t i = 0; i < l->ref_count[d]; ++i)
      if (!l->presearch[d][i]) return false;
  }
  return true;
}

void md_clear_motion(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  for (auto& d : mb.pred_dir) d = -1;
  for (int l = 0; l < 2; ++l)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const int e = avce_grid(x, y);
        mb.ref_idx_cache[l][e] = -1;
        mb.mv_cache[l][e][0] = mb.mv_cache[l][e][1] = 0;
      }
}

void md_compare_pending(avce_picture_encoder* pe, avce_mb_trial* best) {
  if (pe->md_pending) md_rd_compare(pe, best);
}
