// Level 3 in I pictures: chroma once, then intra 16x16 on the SAD-chosen
// mode and the SAD-chosen intra 4x4 and 8x8 codings, compared by RD cost.
#include "decision/decide_steps.h"
#include "decision/intra4x4_trial.h"
#include "decision/intra8x8_trial.h"
#include "decision/intra_chroma.h"
#include "decision/level3.h"
#include "decision/neighbours.h"
#include "decision/trial_coders.h"
#include "picture/picture_encoder.h"
#include "residual/residual_coders.h"

void md_decide_level3_intra(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  md_correct_neighbours_intra(pe);
  md_clear_motion(pe);
  md_intra_chroma_mode(pe);
  mb.mb_shape = avce_shape_i16x16;
  mb.cbp = 0;
  tq_code_chroma(pe);
  if (pe->try_intra16x16) {
    md_compare_pending(pe, best);
    // The estimate leaves every mode's prediction from the reconstruction.
    md_intra16x16_estimate(pe, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0]);
    tq_code_intra16x16(pe, pe->intra16x16_pred[mb.intra16x16_mode]);
    pe->md_pending = 1;
  }
  if (pe->try_intra4x4) {
    md_compare_pending(pe, best);
    md_intra4x4_sad(pe);
    pe->md_pending = 1;
  }
  if (pe->try_intra8x8) {
    md_compare_pending(pe, best);
    md_intra8x8_sad(pe);
    pe->md_pending = 1;
  }
}

void md_decide_level3(avce_picture_encoder* pe, avce_mb_trial* best) {
  if (pe->slice_type != 2 && pe->pa_records)
    md_decide_level3_inter(pe, best);
  else
    md_decide_level3_intra(pe, best);
}
