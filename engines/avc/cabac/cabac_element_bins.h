#pragma once
// The bins of coded_block_pattern and mb_qp_delta on a coder's run
// (avce_cabac_run, or the dry run's avce_cabac_dry_run): the element
// writers code them on runs of their own, the macroblock writer on the run
// that goes on with the macroblock's residual.
#include <cstdint>

#include "cabac/cabac_contexts.h"

template <class R>
[[gnu::always_inline]] inline void qp_delta_bins(R* r, uint8_t* ctx, int32_t delta,
                                                 int32_t prev_nonzero) {
  uint8_t* s = ctx + cabac_slot_qp_delta;
  if (delta == 0) {
    cabac_encode_decision(r, 0, s + (prev_nonzero != 0));
    return;
  }
  const uint32_t k = delta > 0 ? 2 * uint32_t(delta) - 1 : 2 * uint32_t(-delta);
  cabac_encode_decision(r, 1, s + (prev_nonzero != 0));
  // k - 1 more ones and the closing zero, the second bin at slot 14 and the
  // rest at 15.
  for (uint32_t i = 1; i < k; i++) cabac_encode_decision(r, 1, s + (i == 1 ? 2 : 3));
  cabac_encode_decision(r, 0, s + (k == 1 ? 2 : 3));
}

template <class R>
[[gnu::always_inline]] inline void cbp_luma_bin(R* r, uint8_t* ctx, int32_t k, int32_t cbp,
                                                int32_t nb_luma) {
  // The left block is inside the macroblock for k = 1, 3, the upper one for
  // k = 2, 3; outside, the neighbours' bits. The group is held in reverse:
  // the slot counts the coded neighbours.
  const int32_t a = k & 1 ? (cbp >> (k - 1)) & 1 : (nb_luma >> (k >> 1)) & 1;
  const int32_t b = k & 2 ? (cbp >> (k - 2)) & 1 : (nb_luma >> (2 + k)) & 1;
  cabac_encode_decision(r, (cbp >> k) & 1, ctx + cabac_slot_cbp_luma + a + 2 * b);
}

template <class R>
[[gnu::always_inline]] inline void cbp_bins(R* r, uint8_t* ctx, int32_t cbp, int32_t nb_luma,
                                            int32_t cbp_a, int32_t cbp_b, bool chroma) {
  // Written out, so that each bin's in-macroblock neighbours are constants.
  cbp_luma_bin(r, ctx, 0, cbp, nb_luma);
  cbp_luma_bin(r, ctx, 1, cbp, nb_luma);
  cbp_luma_bin(r, ctx, 2, cbp, nb_luma);
  cbp_luma_bin(r, ctx, 3, cbp, nb_luma);
  if (!chroma) return;
  const int32_t cc = cbp >> 4;
  uint8_t* sc = ctx + cabac_slot_cbp_chroma;
  cabac_encode_decision(r, cc != 0, sc + (cbp_a > 15) + 2 * (cbp_b > 15));
  if (cc) cabac_encode_decision(r, cc == 2, sc + 4 + (cbp_a >= 32) + 2 * (cbp_b >= 32));
}
