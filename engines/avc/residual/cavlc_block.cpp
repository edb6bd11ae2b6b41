// One residual block in CAVLC through its own output, finished at once.
#include <cassert>

#include "picture/picture_encoder.h"
#include "residual/cavlc.h"
#include "residual/cavlc_block_codes.h"
#include "residual/cavlc_out.h"
#include "residual/cavlc_tables.h"
#include "residual/residual_coders.h"

// Gathers the codes of one residual block in the block object of output O and closes it with
// finish(), so that writing and counting run the same cavlc_block_codes body and cannot drift
// apart.
template <class O>
void cavlc_residual_block(avce_picture_encoder* pe, int32_t b, int32_t comp, int32_t b8,
                          int32_t code) {
  typename O::block w = O::block::of(pe, cavlc_residual_writer(pe));
  cavlc_block_codes(pe, w, b, comp, b8, code);
  w.finish();
}

// The template body is defined only here, so callers in other sources link against these two
// copies.
template void cavlc_residual_block<cavlc_bits>(avce_picture_encoder*, int32_t, int32_t, int32_t,
                                               int32_t);
template void cavlc_residual_block<cavlc_count>(avce_picture_encoder*, int32_t, int32_t, int32_t,
                                                int32_t);

void cavlc_write_residual_block(avce_picture_encoder* pe, int32_t b, int32_t comp, int32_t b8,
                                int32_t code) {
  cavlc_residual_block<cavlc_bits>(pe, b, comp, b8, code);
}
