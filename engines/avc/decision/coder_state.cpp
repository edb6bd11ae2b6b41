#include "decision/coder_state.h"

#include <cstring>

#include "estimate/cost_writers.h"
#include "picture/picture_encoder.h"
#include "support/copy_bytes.h"

namespace {

// The slice's writers without repeats: one, or one per data partition.
int32_t writers_of(const avce_picture_encoder* pe, avce_bit_writer* out[3]) {
  const avce_slice& s = pe->slice;
  int32_t n = 0;
  out[n++] = s.slice_writer;
  if (s.writer_b != s.slice_writer) out[n++] = s.writer_b;
  if (s.writer_c != s.slice_writer && s.writer_c != s.writer_b) out[n++] = s.writer_c;
  return n;
}

// Puts the coder record back; the coder stays on its present buffer (which
// may have grown).
void restore_coder(avce_picture_encoder* pe, const avce_cabac& saved) {
  uint8_t* buffer = pe->slice_writer.bw.buffer;
  const int32_t capacity = pe->slice_writer.capacity, bytes = pe->slice_writer.bw.buffer_bytes;
  pe->slice_writer = saved;
  pe->slice_writer.bw.buffer = buffer;
  pe->slice_writer.bw.buffer_bytes = bytes;
  pe->slice_writer.capacity = capacity;
}

}  // namespace

void md_save_coder_state(const avce_picture_encoder* pe, avce_coder_state* s) {
  if (pe->pps.entropy_coding_mode_flag) {
    s->coder = pe->slice_writer;
    avce_copy_bytes<sizeof(s->ctx)>(s->ctx, pe->cabac_ctx);
    return;
  }
  avce_bit_writer* w[3];
  const int32_t n = writers_of(pe, w);
  for (int32_t k = 0; k < n; ++k) s->writers[k] = *w[k];
}

void md_restore_coder_state(avce_picture_encoder* pe, const avce_coder_state* s) {
  if (pe->pps.entropy_coding_mode_flag) {
    restore_coder(pe, s->coder);
    avce_copy_bytes<sizeof(s->ctx)>(pe->cabac_ctx, s->ctx);
    return;
  }
  // A writer's buffer may have moved while it grew: only positions go back.
  avce_bit_writer* w[3];
  const int32_t n = writers_of(pe, w);
  for (int32_t k = 0; k < n; ++k) {
    w[k]->byte_pos = s->writers[k].byte_pos;
    w[k]->bit_acc = s->writers[k].bit_acc;
    w[k]->bit_count = s->writers[k].bit_count;
  }
}

int32_t md_bit_position(const avce_picture_encoder* pe) {
  if (pe->pps.entropy_coding_mode_flag) return cabac_bit_count(&pe->slice_writer);
  avce_bit_writer* w[3];
  const int32_t n = writers_of(pe, w);
  int32_t bits = 0;
  for (int32_t k = 0; k < n; ++k) bits += bs_bit_pos(w[k]);
  return bits;
}

int32_t md_count_macroblock(avce_picture_encoder* pe) { return md_count_macroblock(pe, INT32_MAX); }

int32_t md_count_macroblock(avce_picture_encoder* pe, int32_t budget) {
  if (pe->pps.entropy_coding_mode_flag && !pe->preset.word6_24[0]) {
    // The dry run counts on a copy of the context states, which then needs
    // no copying back: only the coder record and the skip run return.
    uint8_t ctx[sizeof pe->cabac_ctx];
    avce_copy_bytes<sizeof ctx>(ctx, pe->cabac_ctx);
    const avce_cabac coder = pe->slice_writer;
    const int32_t run = pe->slice.skip_run;
    const int32_t p0 = cabac_bit_count(&pe->slice_writer);
    est_macroblock(pe, ctx, budget);
    const int32_t bits = cabac_bit_count(&pe->slice_writer) - p0;
    pe->slice.skip_run = run;
    restore_coder(pe, coder);
    return bits;
  }
  // The state is saved and restored in the slice's own mode: a CAVLC count
  // in a CABAC slice moves the arithmetic coder's writer record.
  avce_coder_state s;
  md_save_coder_state(pe, &s);
  const int32_t cabac = pe->pps.entropy_coding_mode_flag;
  if (pe->preset.word6_24[0]) pe->pps.entropy_coding_mode_flag = 0;
  const int32_t run = pe->slice.skip_run;
  const int32_t p0 = md_bit_position(pe);
  est_macroblock(pe);
  const int32_t bits = md_bit_position(pe) - p0;
  pe->slice.skip_run = run;
  pe->pps.entropy_coding_mode_flag = cabac;
  md_restore_coder_state(pe, &s);
  return bits;
}
