/*
 * Chooses the coding of one macroblock by trying candidates and keeping the cheapest. The entry
 * point loads neighbours and QP, resets the cost state, then runs a level's own path or the inter
 * trials followed by the intra trials. Comparison is deferred: md_pending marks a coded trial
 * still sitting in the working record, which has to be settled against best before the next trial
 * overwrites it. Committing therefore reloads best only when the last trial did not win.
 */
#include "decision/md_decide.h"

#include <climits>
#include <cstring>

#include "decision/decide_steps.h"
#include "decision/inter_trials.h"
#include "decision/intra4x4_trial.h"
#include "decision/intra8x8_trial.h"
#include "decision/level0.h"
#include "decision/level2.h"
#include "decision/level3.h"
#include "decision/mv_predict.h"
#include "decision/neighbours.h"
#include "decision/rd_compare.h"
#include "decision/trial_coders.h"
#include "motion/mc_predict.h"
#include "motion/me_common.h"
#include "motion/me_search.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"

namespace {

void compare_pending(avce_picture_encoder* pe, avce_mb_trial* best) {
  if (pe->md_pending) md_rd_compare(pe, best);
}

// Both halves of a 16x8 (rows) or 8x16 (columns) macroblock, each from
// its own search.
void code_halves(avce_picture_encoder* pe, avce_mb_trial* best, bool rows) {
  compare_pending(pe, best);
  for (int32_t p = 0; p < 2; ++p) {
    if (rows)
      me_search_16x8(pe, p);
    else
      me_search_8x16(pe, p);
  }
  md_code_partitions(pe, best, rows);
}

// Both exits settle the pending trial, so the intra trials start with nothing left over from here.
void inter_trials(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  const bool b = pe->slice_type == 1;
  md_correct_neighbours_inter(pe);
  md_clear_motion(pe);
  if (b && pe->try_direct && md_load_direct_mb(pe)) {
    mc_predict_luma(pe);
    md_code_direct(pe, best);
  }
  if (!b && pe->try_p_skip && !pe->skip_forbidden) md_try_pskip(pe, best);
  if (!md_motion_searched(pe)) {
    compare_pending(pe, best);
    return;
  }
  if (pe->try_16x16) {
    compare_pending(pe, best);
    me_search_16x16(pe);
    mb.mb_shape = avce_shape_16x16;
    // With this word zero, only the direction the search picked is coded; otherwise list 0, list 1
    // and, where the two references allow it, bi-prediction are each coded and compared.
    if (!pe->preset.word6_24[2]) {
      md_code_16x16(pe, best, pe->me16_dir);
    } else {
      md_code_16x16(pe, best, 0);
      if (b) {
        compare_pending(pe, best);
        mb.mb_shape = avce_shape_16x16;
        md_code_16x16(pe, best, 1);
        if (avce_me::bi_allowed(pe, pe->me16_ref[0], pe->me16_ref[1])) {
          compare_pending(pe, best);
          mb.mb_shape = avce_shape_16x16;
          md_code_16x16(pe, best, 2);
        }
      }
    }
    // A 16x16 trial without residual on the P_Skip vector is P_Skip.
    if (!b && !pe->skip_forbidden && pe->md_pending && mb.cbp == 0 &&
        mb.ref_idx_cache[0][avce_grid(0, 0)] == 0) {
      // The vector comes packed, x in the low half and y in the high: 0xFFFE0003 is x = 3, y = -2.
      const uint32_t p = mvp_p_skip(pe);
      if (mb.mv_cache[0][avce_grid(0, 0)][0] == int16_t(p & 0xFFFF) &&
          mb.mv_cache[0][avce_grid(0, 0)][1] == int16_t(p >> 16)) {
        mb.mb_shape = avce_shape_16x16 | avce_shape_skip;
        // 0x3C sets bits 2 to 5: no split either way, same motion as the blocks below and to the
        // right.
        for (auto& s : mb.sub_mb_code) s = 0x3C;
        mb.transform_8x8 = 0;
      }
    }
  }
  if (pe->try_16x8) code_halves(pe, best, true);
  if (pe->try_8x16) code_halves(pe, best, false);
  if (pe->try_8x8) {
    compare_pending(pe, best);
    md_clear_motion(pe);
    md_code_8x8(pe, best);
  }
  compare_pending(pe, best);
}

void intra_trials(avce_picture_encoder* pe, avce_mb_trial* best) {
  md_intra_trials(
      pe, best, {md_intra16x16_chosen, 0, md_intra4x4_bounded, md_intra8x8_bounded, true, nullptr});
}

}  // namespace

// One line per level; a null entry runs the full search.
void (*md_level_paths[4])(avce_picture_encoder* pe, avce_mb_trial* best) = {
    md_decide_level0,  // level 0
    nullptr,           // level 1
    md_decide_level2,  // level 2
    md_decide_level3,  // level 3
};

int32_t md_decide_macroblock(avce_picture_encoder* pe, avce_mb_trial* best, int32_t commit) {
  avce_macroblock& mb = pe->mb;
  md_load_neighbours(pe, pe->slice_type == 2 ? 0 : pe->slice_type == 0 ? 1 : 2);
  mb_set_qp(pe, pe->mb_qp_next);
  mb.intra_chroma_mode = 0;
  mb.skip_flag = 0;
  mb.transform_8x8 = 0;
  for (auto& d : mb.dc_cbf) d = 0;
  pe->md_best_cost = INT_MAX;
  pe->md_evaluated = 0;
  pe->md_chroma_known = 0;
  pe->md_pending = 0;
  if (pe->force_pcm) {
    // Rate control needs the macroblock as I_PCM whatever it would cost.
    md_correct_neighbours_intra(pe);
    md_clear_motion(pe);
    md_code_pcm(pe);
    if (!commit) {
      md_save_trial(pe, best);
      return INT_MAX;
    }
    md_store_recon(pe);
    return pe->md_best_cost;
  }
  const int32_t level = pe->preset.level;
  // Level 1 and any value outside 0..3 give null, which also keeps the table index in range.
  void (*path)(avce_picture_encoder*, avce_mb_trial*) =
      level == 0 || level == 2 || level == 3 ? md_level_paths[level] : nullptr;
  if (path) {
    path(pe, best);
  } else {
    if (pe->slice_type != 2) inter_trials(pe, best);
    intra_trials(pe, best);
  }
  if (!commit) {
    compare_pending(pe, best);
    return pe->md_best_cost;
  }
  // Nothing evaluated yet means no trial went to best, so the working record already holds the
  // result.
  bool working = pe->md_evaluated == 0;
  // No buffer is passed because nothing follows this trial; a result of 0 keeps the working
  // record, any other brings back best.
  if (!working && pe->md_pending) working = md_rd_compare(pe, nullptr) == 0;
  if (working)
    md_store_recon(pe);
  else
    mb_load_decision(pe, best);
  return pe->md_best_cost;
}

int32_t md_full_search_stage(avce_picture_encoder* pe) {
  // One buffer per thread, so threads can decide macroblocks at the same time without sharing it.
  static thread_local avce_mb_trial best;
  return md_decide_macroblock(pe, &best, 1);
}
