#include "picture/stages.h"

#include "avce_encoder.h"
#include "picture/dpb.h"
#include "picture/picture_encoder.h"
#include "picture/reflist.h"
#include "residual/quant_tables.h"

namespace {

void nothing(avce_picture_encoder*) {}
void no_batch(avce_encoder*) {}
int32_t one_pass(avce_picture_encoder*) { return 0; }
void split_recon(avce_picture_encoder* pe) { dpb_split_frame_to_fields(pe, pe->recon); }

// Until the buffer model runs, the configured buffer and its initial level.
avce_buffer_state configured_buffer(const avce_picture_encoder* pe) {
  const avce_encoder* e = pe->encoder;
  avce_buffer_state b;
  b.buffer_bits = e->hrd_cpb_size;
  b.fullness_bits = e->param.cpb_initial;
  b.bit_rate = e->hrd_bit_rate;
  return b;
}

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
  s.rc_batch_start = no_batch;
  s.rc_picture_start = nothing;
  s.rc_setup_first = nothing;
  s.rc_setup_second = nothing;
  s.rc_recode = one_pass;
  s.rc_after_picture = nothing;
  s.rc_buffer_state = configured_buffer;
  s.code_slice = no_slices;
  return s;
}

avce_picture_stages avce_stages = avce_default_stages();
