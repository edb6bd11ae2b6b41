#include "picture/stages.h"

#include "avce_encoder.h"
#include "picture/dpb.h"
#include "picture/picture_encoder.h"
#include "picture/reflist.h"
#include "ratecontrol/rate_control.h"
#include "residual/quant_tables.h"

namespace {

void nothing(avce_picture_encoder*) {}
void split_recon(avce_picture_encoder* pe) { dpb_split_frame_to_fields(pe, pe->recon); }

// Codes no macroblock: the picture has no slices.
int32_t no_slices(avce_picture_encoder* pe, int32_t) {
  pe->mbs_coded = pe->mb_count;
  return -1;
}

}  // namespace

avce_picture_stages avce_default_stages() {
  avce_picture_stages s;
  s.presearch = reflist_active_from_initial;
  s.presearch_post = reflist_release;
  s.quant_tables = tq_picture_tables;
  s.preanalysis = nothing;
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
  s.code_slice = no_slices;
  return s;
}

avce_picture_stages avce_stages = avce_default_stages();
