#include "picture/stages.h"

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "residual/quant_tables.h"

namespace {

void nothing(avce_picture_encoder*) {}
void no_marking(avce_encoder*, avce_picture_encoder*, avce_ref_picture*) {}
void no_batch(avce_encoder*) {}
int32_t one_pass(avce_picture_encoder*) { return 0; }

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
  s.presearch = nothing;
  s.presearch_post = nothing;
  s.quant_tables = tq_picture_tables;
  s.preanalysis = nothing;
  s.reflist_init = nothing;
  s.dpb_mark = no_marking;
  s.dpb_prepare_references = nothing;
  s.split_fields = nothing;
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
