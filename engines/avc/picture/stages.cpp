#include "picture/stages.h"

#include "avce_encoder.h"
#include "decision/direct.h"
#include "decision/md_decide.h"
#include "decision/neighbours.h"
#include "decision/preanalysis.h"
#include "motion/presearch.h"
#include "picture/dpb.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/reflist.h"
#include "picture/slice_lending.h"
#include "ratecontrol/rate_control.h"
#include "residual/quant_tables.h"

namespace {

void split_recon(avce_picture_encoder* pe) { dpb_split_frame_to_fields(pe, pe->recon); }

// The slice's bits are counted only where rate control reads them: at its
// checkpoints, and for a macroblock QP taken from the buffer directly.
void mb_checkpoint(avce_picture_encoder* pe, int32_t mb, int32_t slice_start) {
  if (!slice_start && (mb & 63) != 0) return;
  if (pe->slice_log) {
    if (!slice_start) avce_slice_log_save_state(pe);
    // A lent slice whose lender knows the true bits before it takes them.
    avce_slice_log_take_truth(pe);
  }
  const int64_t bits = slice_bits(pe);
  rc_checkpoint(pe, mb, bits, slice_start != 0);
  // A lent slice's checkpoints are checked against the true bits later.
  if (pe->slice_log) avce_slice_log_checkpoint(pe, mb, bits, slice_start);
}

int32_t mb_qp(avce_picture_encoder* pe, int32_t mb) {
  return rc_mb_qp_get(pe, mb, pe->rc.rc_checkpoint_qp < 0 ? slice_bits(pe) : 0);
}

// Until the mode decisions are in place every macroblock is I_PCM, which
// any picture type may carry.
int32_t pcm_decision(avce_picture_encoder* pe) {
  mb_set_qp(pe, pe->mb_qp_next);
  // The arithmetic-coded writer's contexts come from the neighbour caches.
  md_load_neighbours(pe, pe->slice_type == 2 ? 0 : pe->slice_type == 0 ? 1 : 2);
  md_correct_neighbours_intra(pe);
  mb_code_pcm(pe);
  return 0;
}

// The macroblock decision of the preset level: the full search at level 1
// (and every level word other than 0, 2 and 3), a level's own path where
// it is in place, I_PCM where it is not yet.
int32_t default_decision(avce_picture_encoder* pe) {
  const int32_t level = pe->preset.level;
  if ((level == 0 || level == 2 || level == 3) && !md_level_paths[level]) return pcm_decision(pe);
  return md_full_search_stage(pe);
}

}  // namespace

avce_picture_stages avce_default_stages() {
  avce_picture_stages s;
  s.presearch = me_presearch_picture;
  s.presearch_post = me_presearch_release;
  s.quant_tables = tq_picture_tables;
  s.preanalysis = pa_analyse_picture;
  s.reflist_init = reflist_init;
  s.dpb_mark = dpb_mark;
  s.dpb_prepare_references = reflist_prepare_references;
  s.split_fields = split_recon;
  s.rc_batch_start = rc_batch_start;
  s.rc_picture_start = rc_picture_start;
  s.rc_setup_first = rc_picture_setup;
  s.rc_setup_second = rc_pass_start;
  s.rc_recode = rc_pass_check;
  s.rc_after_picture = rc_picture_end;
  s.rc_buffer_state = rc_buffer_report;
  s.code_slice = slice_encode;
  s.rc_mb_checkpoint = mb_checkpoint;
  s.rc_mb_qp = mb_qp;
  s.decide_mb = default_decision;
  s.direct_scale_init = direct_scale_init;
  s.direct_load_8x8 = direct_load_derived_8x8;
  return s;
}

avce_picture_stages avce_stages = avce_default_stages();
