#pragma once
// The whole entropy coder state of a slice around one count, as the mode
// decision keeps it: the CABAC coder and contexts, every bit writer, the
// skip run and the macroblock record, so that a count can be taken and
// undone and the real write then done from the same state.
#include <cstring>
#include <memory>

#include "picture/picture_encoder.h"

namespace avce_est_test {

struct CoderState {
  avce_cabac coder;
  uint8_t ctx[479];
  avce_bit_writer writers[3];
  avce_bit_writer* writer_of[3];
  int32_t skip_run;
  int32_t mb_qp_delta;
  std::unique_ptr<avce_macroblock> mb = std::make_unique<avce_macroblock>();

  void save(const avce_picture_encoder* pe) {
    coder = pe->slice_writer;
    std::memcpy(ctx, pe->cabac_ctx, sizeof(ctx));
    writer_of[0] = pe->slice.slice_writer;
    writer_of[1] = pe->slice.writer_b;
    writer_of[2] = pe->slice.writer_c;
    for (int k = 0; k < 3; ++k) writers[k] = *writer_of[k];
    skip_run = pe->slice.skip_run;
    mb_qp_delta = pe->mb_qp_delta;
    *mb = pe->mb;
  }
  void restore(avce_picture_encoder* pe) const {
    pe->slice_writer = coder;
    std::memcpy(pe->cabac_ctx, ctx, sizeof(ctx));
    // Buffers stay the live ones; only the positions go back.
    for (int k = 0; k < 3; ++k) {
      writer_of[k]->byte_pos = writers[k].byte_pos;
      writer_of[k]->bit_acc = writers[k].bit_acc;
      writer_of[k]->bit_count = writers[k].bit_count;
    }
    pe->slice.skip_run = skip_run;
    pe->mb_qp_delta = mb_qp_delta;
    pe->mb = *mb;
  }
};

// Bits of the slice so far: the arithmetic coder's position, or the sum of
// the partition writers' positions.
inline int32_t position(const avce_picture_encoder* pe) {
  if (pe->pps.entropy_coding_mode_flag) return cabac_bit_count(&pe->slice_writer);
  const avce_slice& s = pe->slice;
  int32_t bits = bs_bit_pos(s.slice_writer);
  if (s.writer_b != s.slice_writer) bits += bs_bit_pos(s.writer_b);
  if (s.writer_c != s.slice_writer && s.writer_c != s.writer_b) bits += bs_bit_pos(s.writer_c);
  return bits;
}

}  // namespace avce_est_test
