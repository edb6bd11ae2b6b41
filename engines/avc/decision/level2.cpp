// The level-2 decision: the trials in their fixed order, each coded with
// drawn motion and compared by a draw as soon as it is coded.
#include "decision/level2.h"

#include <climits>

#include "decision/decide_steps.h"
#include "decision/inter_trials.h"
#include "decision/intra8x8_trial.h"
#include "decision/neighbours.h"
#include "decision/rd_compare.h"
#include "decision/trial_coders.h"
#include "motion/mc_predict.h"
#include "motion/me_common.h"
#include "picture/picture_encoder.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"
#include "support/random.h"

namespace {

// The luma residual of the whole prediction, formed afresh for every
// coding (the coder overwrites it), coded with the record's transform size.
void code_luma(avce_picture_encoder* pe) { tq_code_inter_prediction(pe); }

// Chroma prediction and residual before any luma: cbp starts from 0.
void code_chroma(avce_picture_encoder* pe) {
  pe->mb.cbp = 0;
  if (!pe->chroma_format_idc) return;
  mc_predict_chroma(pe);
  tq_code_chroma(pe);
}

// Every list the picture predicts from has a reference to draw.
bool have_references(const avce_picture_encoder* pe) {
  const avce_ref_lists* l = pe->ref_lists;
  if (!l) return false;
  for (int32_t d = 0; d < (pe->slice_type == 1 ? 2 : 1); ++d)
    if (l->ref_count[d] <= 0) return false;
  return true;
}

// 16x8 (rows) or 8x16 halves, each with its own drawn motion.
void code_halves(avce_picture_encoder* pe, avce_mb_trial* trial, bool rows) {
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = rows ? avce_shape_16x8 : avce_shape_8x16;
  for (int32_t p = 0; p < 2; ++p) {
    const int32_t dir = md_random_motion(pe, rows ? md_part_16x8 : md_part_8x16, p);
    const int32_t blocks[2] = {rows ? 2 * p : p, rows ? 2 * p + 1 : p + 2};
    for (int32_t k : blocks) {
      mb.pred_dir[k] = int8_t(dir);
      mb.sub_mb_code[k] = uint8_t((rows ? 0x34 : 0x1C) | (dir + 1));
    }
  }
  md_random_code_inter(pe, trial);
}

// 16x16 with one drawn motion, coded from list 0 and in B pictures also
// from list 1 and from both.
void code_16x16(avce_picture_encoder* pe, avce_mb_trial* trial) {
  avce_macroblock& mb = pe->mb;
  md_random_kept kept;
  md_random_motion(pe, md_part_16x16, 0, &kept);
  const int16_t mv[2][2] = {{kept.mv[0][0][0], kept.mv[0][0][1]},
                            {kept.mv[1][0][0], kept.mv[1][0][1]}};
  const int32_t dirs = pe->slice_type == 1 ? 3 : 1;
  for (int32_t dir = 0; dir < dirs; ++dir) {
    // Explicit weights a decoder cannot sum rule out both lists at once.
    if (dir == 2 && !avce_me::bi_allowed(pe, kept.ref[0], kept.ref[1])) continue;
    mb.mb_shape = avce_shape_16x16;
    for (auto& d : mb.pred_dir) d = int8_t(dir);
    for (auto& s : mb.sub_mb_code) s = uint8_t(0x3C | (dir + 1));
    md_set_partition(pe, 0, 0, 4, 4, dir, kept.ref, mv);
    md_random_code_inter(pe, trial);
  }
}

void inter_trials(avce_picture_encoder* pe, avce_mb_trial* trial) {
  md_correct_neighbours_inter(pe);
  if (!have_references(pe)) return;
  if (pe->slice_type == 1 && pe->try_direct && md_load_direct_mb(pe))
    md_random_code_direct(pe, trial);
  if (pe->slice_type == 0 && pe->try_p_skip && !pe->skip_forbidden) md_random_p_skip(pe, trial);
  if (pe->try_16x16) code_16x16(pe, trial);
  if (pe->try_16x8) code_halves(pe, trial, true);
  if (pe->try_8x16) code_halves(pe, trial, false);
  if (pe->try_8x8) md_random_8x8(pe, trial);
}

void intra_trials(avce_picture_encoder* pe, avce_mb_trial* trial) {
  pe->mb.transform_8x8 = 0;
  md_intra_trials(
      pe, trial,
      {md_intra16x16_chosen, 0, md_random_intra4x4, md_intra8x8, true, md_random_compare});
}

}  // namespace

void md_random_compare(avce_picture_encoder* pe, avce_mb_trial* trial) {
  pe->md_pending = 0;
  const int32_t c = avce_random(pe, 1, 0, 5000);
  const bool kept = c <= pe->md_best_cost;
  if (md_compare_hook) md_compare_hook(pe, c, kept);
  if (kept) {
    pe->md_best_cost = c;
    md_save_trial(pe, trial);
  }
  ++pe->md_evaluated;
}

void md_random_code_direct(avce_picture_encoder* pe, avce_mb_trial* trial) {
  avce_macroblock& mb = pe->mb;
  mc_predict_luma(pe);
  code_chroma(pe);
  const bool inference = pe->sps.direct_8x8_inference_flag != 0;
  if (pe->small_blocks_allowed || !inference) {
    mb.transform_8x8 = 0;
    code_luma(pe);
    md_random_compare(pe, trial);
    if (mb.cbp == 0) return;
  }
  if (pe->pps.transform_8x8_mode_flag && inference) {
    mb.transform_8x8 = 1;
    code_luma(pe);
    md_random_compare(pe, trial);
    if (mb.cbp == 0) return;
  }
  if ((mb.cbp & 15) == 15) return;
  md_make_uncoded(pe);
  md_random_compare(pe, trial);
}

void md_random_p_skip(avce_picture_encoder* pe, avce_mb_trial* trial) {
  md_set_p_skip_motion(pe, 0x3C);
  pe->mb.mb_shape = avce_shape_16x16 | avce_shape_skip;
  mc_predict_luma(pe);
  if (pe->chroma_format_idc) mc_predict_chroma(pe);
  md_make_uncoded(pe);
  md_random_compare(pe, trial);
}

void md_random_code_inter(avce_picture_encoder* pe, avce_mb_trial* trial) {
  avce_macroblock& mb = pe->mb;
  code_chroma(pe);
  mc_predict_luma(pe);
  if (pe->small_blocks_allowed) {
    mb.transform_8x8 = 0;
    code_luma(pe);
    md_random_compare(pe, trial);
  }
  if (pe->pps.transform_8x8_mode_flag) {
    mb.transform_8x8 = 1;
    code_luma(pe);
    md_random_compare(pe, trial);
  }
}

void md_decide_level2(avce_picture_encoder* pe, avce_mb_trial* trial) {
  if (pe->slice_type != 2) inter_trials(pe, trial);
  intra_trials(pe, trial);
}
