#include "decision/md_decide.h"

#include <climits>

#include "decision/intra4x4_trial.h"
#include "decision/intra8x8_trial.h"
#include "decision/neighbours.h"
#include "decision/rd_compare.h"
#include "decision/trial_coders.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "residual/intra16x16.h"
#include "residual/residual_coders.h"

namespace {

void compare_pending(avce_picture_encoder* pe, avce_mb_trial* best) {
  if (pe->md_pending) md_rd_compare(pe, best);
}

void intra_trials(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  md_correct_neighbours_intra(pe);
  for (auto& d : mb.pred_dir) d = -1;
  // The chroma residual is coded once and stays with every intra trial.
  md_intra_chroma_mode(pe);
  mb.mb_shape = avce_shape_i16x16;
  mb.cbp = 0;
  tq_code_chroma(pe);
  if (pe->try_intra16x16) {
    intra16x16_choose(pe);
    // The choice may have looked at the source; the coding predicts from
    // the reconstruction.
    intra16x16_predict(pe, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0]);
    tq_code_intra16x16(pe, pe->pred_y);
    pe->md_pending = 1;
  }
  if (pe->try_intra4x4) {
    compare_pending(pe, best);
    md_intra4x4(pe);
    pe->md_pending = 1;
  }
  if (pe->try_intra8x8) {
    compare_pending(pe, best);
    md_intra8x8(pe);
    pe->md_pending = 1;
  }
  if (pe->try_pcm) {
    compare_pending(pe, best);
    md_code_pcm(pe);
    pe->md_pending = 1;
  }
}

}  // namespace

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
  pe->md_pending = 0;
  intra_trials(pe, best);
  if (!commit) {
    compare_pending(pe, best);
    return pe->md_best_cost;
  }
  bool working = pe->md_evaluated == 0;
  if (!working && pe->md_pending) working = md_rd_compare(pe, nullptr) == 0;
  if (working)
    md_store_recon(pe);
  else
    mb_load_decision(pe, best);
  return pe->md_best_cost;
}

int32_t md_full_search_stage(avce_picture_encoder* pe) {
  static thread_local avce_mb_trial best;
  return md_decide_macroblock(pe, &best, 1);
}
