/*
 * Takes trial bit counts of a macroblock, a sub-macroblock or an intra block by passing each to
 * the CABAC or the CAVLC counter, as the picture's entropy coding flag says. Bits gathered in
 * pe->est_bits are then moved into the slice writer's bit_count, so a caller reads a cost as the
 * growth of the bit position.
 */
#include "estimate/cost_writers.h"

#include <cstring>

#include "cabac/cabac_macroblock.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "residual/cavlc.h"

void est_commit(avce_picture_encoder* pe) {
  pe->slice.slice_writer->bit_count += pe->est_bits;
  pe->est_bits = 0;
}

void est_macroblock(avce_picture_encoder* pe) { est_macroblock(pe, pe->cabac_ctx); }

void est_macroblock(avce_picture_encoder* pe, uint8_t* cabac_ctx) {
  // No 32-bit count can exceed this budget, so the count runs to its end.
  est_macroblock(pe, cabac_ctx, INT32_MAX);
}

void est_macroblock(avce_picture_encoder* pe, uint8_t* cabac_ctx, int32_t budget) {
  avce_macroblock& mb = pe->mb;
  mb_set_skip_flag(pe);
  pe->mb_qp_delta = mb_qp_delta_of(pe);
  if (pe->pps.entropy_coding_mode_flag) {
    // The CABAC macroblock layer clears the macroblock's own coded-block
    // flags itself before it counts.
    cabac_count_macroblock(pe, mb_cabac_args(pe), cabac_ctx, budget);
    est_commit(pe);
    return;
  }
  // Every trial coding starts from the neighbours' flags alone.
  // Each plane's rows 1..4 keep bit 0, in one word (as the CABAC writer
  // reads them).
  for (auto& plane : mb.cbf_cache) {
    // Read little-endian, the mask passes byte 0, the row above, whole and cuts bytes 1..4 down to
    // bit 0, the left neighbour's flag. Flags an earlier trial set for this macroblock's own
    // blocks would otherwise be taken as neighbours here.
    uint64_t rows;
    std::memcpy(&rows, plane, 8);
    rows &= 0xFFFFFF01010101FF;
    std::memcpy(plane, &rows, 8);
  }
  mb.dc_cbf[0] = mb.dc_cbf[1] = mb.dc_cbf[2] = 0;
  cavlc_count_macroblock(pe);
  est_commit(pe);
}

void est_sub_mb_cost(avce_picture_encoder* pe, int32_t b8, uint8_t code) {
  if (pe->pps.entropy_coding_mode_flag)
    cabac_count_sub_mb(pe, mb_cabac_args(pe), b8, code);
  else
    cavlc_count_sub_mb(pe, b8, code);
  est_commit(pe);
}

void est_intra4x4_block_cost(avce_picture_encoder* pe, int32_t code, int32_t b8, int32_t b) {
  if (pe->pps.entropy_coding_mode_flag)
    cabac_count_intra_block(pe, code, b8, b, 0);
  else
    cavlc_count_intra_block(pe, code, b8, b, 0);
  est_commit(pe);
}

void est_intra8x8_block_cost(avce_picture_encoder* pe, int32_t code, int32_t b8) {
  if (pe->pps.entropy_coding_mode_flag)
    cabac_count_intra_block(pe, code, b8, 0, 1);
  else
    cavlc_count_intra_block(pe, code, b8, 0, 1);
  est_commit(pe);
}
