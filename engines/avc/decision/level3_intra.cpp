// Level 3 in I pictures: chroma once, then intra 16x16 on the SAD-chosen
// mode and the SAD-chosen intra 4x4 and 8x8 codings, compared by RD cost.
#include "decision/decide_steps.h"
#include "decision/intra4x4_trial.h"
#include "decision/intra8x8_trial.h"
#include "decision/intra_chroma.h"
#include "decision/level3.h"
#include "picture/picture_encoder.h"
#include "residual/intra16x16.h"
#include "residual/residual_coders.h"

namespace {

void luma16x16_sad(avce_picture_encoder* pe) {
  // The estimate measures without building; the chosen mode is built alone.
  const avce_mb_planes& rec = pe->rec_at_mb;
  md_intra16x16_estimate(pe, rec.p[0], rec.stride[0]);
  intra16x16_predict(pe, rec.p[0], rec.stride[0]);
  tq_code_intra16x16(pe, pe->pred_y);
}

}  // namespace

void md_decide_level3_intra(avce_picture_encoder* pe, avce_mb_trial* best) {
  md_intra_trials(pe, best, {luma16x16_sad, 0, md_intra4x4_sad, md_intra8x8_sad, false, nullptr});
}

void md_decide_level3(avce_picture_encoder* pe, avce_mb_trial* best) {
  if (pe->slice_type != 2 && pe->pa_records)
    md_decide_level3_inter(pe, best);
  else
    md_decide_level3_intra(pe, best);
}
