/*
 * Codes chroma before luma, so that the cbp test after each luma pass can tell whether the whole
 * macroblock is without residual, and turns such a trial into P_Skip if its motion allows.
 */
#include "decision/code_16x16_skip.h"

#include "decision/inter_trials.h"
#include "decision/rd_compare.h"
#include "motion/mc_predict.h"
#include "picture/picture_encoder.h"

namespace {

// Without residual the P_Skip motion needs no macroblock layer at all.
void make_skip(avce_macroblock& mb) {
  mb.mb_shape = avce_shape_16x16 | avce_shape_skip;
  for (auto& s : mb.sub_mb_code) s = 0x3C;
  mb.transform_8x8 = 0;
}

}  // namespace

void md_code_16x16_skip(avce_picture_encoder* pe, avce_mb_trial* best, int32_t predicted,
                        int32_t skip_trial) {
  avce_macroblock& mb = pe->mb;
  md_code_inter_chroma(pe);
  if (!predicted) mc_predict_luma(pe);
  if (pe->small_blocks_allowed) {
    mb.transform_8x8 = 0;
    md_code_inter_luma(pe);
    if (skip_trial && mb.cbp == 0) {
      // A skipped macroblock carries no transform size, so the 8x8 pass would have nothing to add
      // and is left out.
      make_skip(mb);
      return;
    }
  }
  if (!pe->pps.transform_8x8_mode_flag) return;
  const bool deferred = md_defer_pending(pe, best);
  mb.transform_8x8 = 1;
  if (pe->small_blocks_allowed)
    md_code_inter_luma_again(pe);
  else
    md_code_inter_luma(pe);
  if (deferred) md_settle_deferred(pe, best);
  if (skip_trial && mb.cbp == 0) make_skip(mb);
}
