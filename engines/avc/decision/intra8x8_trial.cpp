#include "decision/intra8x8_trial.h"

#include <climits>
#include <cstring>

#include "decision/coder_state.h"
#include "decision/rd_compare.h"
#include "estimate/cost_writers.h"
#include "motion/intra_pred.h"
#include "picture/picture_encoder.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"

namespace {

void start(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  for (int32_t r = 1; r <= 4; ++r) mb.cbf_cache[0][r] &= 1;
  mb.cbp &= 0x30;
  mb.mb_shape = avce_shape_i8x8;
  for (auto& c : mb.sub_mb_code) c = 0;
  mb.transform_8x8 = 1;
}

int32_t offset_of(int32_t b8) { return 16 * 8 * (b8 >> 1) + 8 * (b8 & 1); }

// The chosen block: its mode in the four mode-cache cells and as the code
// of its first 4x4 block, its reconstruction into the picture, its cbp bit.
void finish_block(avce_picture_encoder* pe, int32_t b8, int32_t mode, int32_t predicted,
                  int32_t coded) {
  avce_macroblock& mb = pe->mb;
  const int32_t x = 2 * (b8 & 1), y = 2 * (b8 >> 1);
  for (int32_t j = 0; j < 2; ++j)
    for (int32_t i = 0; i < 2; ++i) mb.intra4x4_mode_cache[avce_grid(x + i, y + j)] = int8_t(mode);
  mb.intra_mode_code[4 * b8] = int8_t(intra_mode_code(mode, predicted));
  // The plane's address and stride held apart from the stores, which
  // could otherwise alias them.
  const int32_t stride = pe->rec_at_mb.stride[0];
  uint8_t* dst = pe->rec_at_mb.p[0] + 4 * y * stride + 4 * x;
  const uint8_t* rec = pe->recon_y + offset_of(b8);
  for (int32_t r = 0; r < 8; ++r) std::memcpy(dst + r * stride, rec + 16 * r, 8);
  if (coded) mb.cbp |= uint8_t(1 << b8);
}

int32_t code_block(avce_picture_encoder* pe, int32_t b8, const uint8_t* pred) {
  const int32_t off = offset_of(b8);
  avce_rt().block.diff_blk_8x8(pe->resid_y + off, pe->src_y + off, pred);
  return tq_code_luma8x8(pe, b8, tq_intra, pred);
}

int32_t predict_all(avce_picture_encoder* pe, int32_t b8, uint8_t* preds, uint8_t allowed[9]) {
  return intra_pred_8x8_all(pe, preds, allowed, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0],
                            2 * (b8 & 1), 2 * (b8 >> 1));
}

}  // namespace

namespace {

// The full rate-distortion choice; stops with the trial dropped once the
// chosen blocks' distortion passes `limit`.
void full_choice(avce_picture_encoder* pe, int32_t limit) {
  avce_macroblock& mb = pe->mb;
  int32_t distortion = 0;
  start(pe);
  const avce_block_kernels& k = avce_rt().block;
  avce_coeffs* co = tq_mb_coeffs(&mb);
  const tq_luma_coder coder = tq_intra8x8_coder(pe);
  alignas(16) uint8_t preds[9 * 128];
  avce_coder_state state;
  for (int32_t b8 = 0; b8 < 4; ++b8) {
    const int32_t off = offset_of(b8), x = 2 * (b8 & 1), y = 2 * (b8 >> 1);
    uint8_t allowed[9];
    const int32_t predicted = predict_all(pe, b8, preds, allowed);
    uint8_t cbf_before[8];
    std::memcpy(cbf_before, mb.cbf_cache[0], 8);
    // The block's four records (CAVLC: the interleaved 4x4 parts; CABAC:
    // one list running over them) and total-coefficient entries.
    uint32_t* records = tq_entries(co, 4 * b8) - 1;
    uint8_t* nnz[4] = {&mb.nnz_cache[0][avce_grid(x, y)], &mb.nnz_cache[0][avce_grid(x + 1, y)],
                       &mb.nnz_cache[0][avce_grid(x, y + 1)],
                       &mb.nnz_cache[0][avce_grid(x + 1, y + 1)]};
    int32_t best_cost = INT_MAX, best_mode = -1, best_count = 0, best_ssd = 0;
    uint32_t best_records[4 * tq_record_words] = {};
    uint8_t best_recon[128] = {}, best_cbf[8] = {}, best_nnz[4] = {};
    md_save_coder_state(pe, &state);
    // The predicted mode, the cheapest to signal, is tried first so that
    // the others can be turned away on their distortion alone. The choice
    // is the least cost, the lowest mode among equals, in any order.
    const int32_t first = predicted >= 0 && predicted < 9 && allowed[predicted] ? predicted : -1;
    for (int32_t i = first < 0 ? 0 : -1; i < 9; ++i) {
      const int32_t mode = i < 0 ? first : i;
      if (!allowed[mode] || (i >= 0 && mode == first)) continue;
      const int32_t count = tq_code_intra8x8_from(pe, coder, b8, preds + 128 * mode);
      const int32_t ssd = k.ssd_blk_8x8(pe->src_y + off, pe->recon_y + off);
      // Its bits could only add to a cost already no better than the best.
      if (ssd > best_cost || (ssd == best_cost && mode > best_mode)) continue;
      std::memcpy(mb.cbf_cache[0], cbf_before, 8);
      const int32_t p0 = md_bit_position(pe);
      est_intra8x8_block_cost(pe, intra_mode_code(mode, predicted), b8);
      const int32_t bits = md_bit_position(pe) - p0;
      md_restore_coder_state(pe, &state);
      const int32_t cost = int32_t(double(bits) * pe->rc.lambda_mode) + ssd;
      if (cost < best_cost || (cost == best_cost && mode < best_mode)) {
        best_cost = cost;
        best_mode = mode;
        best_count = count;
        best_ssd = ssd;
        std::memcpy(best_records, records, sizeof(best_records));
        for (int32_t r = 0; r < 8; ++r)
          std::memcpy(best_recon + 16 * r, pe->recon_y + off + 16 * r, 8);
        std::memcpy(best_cbf, mb.cbf_cache[0], 8);
        for (int32_t i = 0; i < 4; ++i) best_nnz[i] = *nnz[i];
      }
    }
    std::memcpy(records, best_records, sizeof(best_records));
    for (int32_t r = 0; r < 8; ++r) std::memcpy(pe->recon_y + off + 16 * r, best_recon + 16 * r, 8);
    std::memcpy(mb.cbf_cache[0], best_cbf, 8);
    for (int32_t i = 0; i < 4; ++i) *nnz[i] = best_nnz[i];
    finish_block(pe, b8, best_mode, predicted, best_count);
    distortion += best_ssd;
    if (distortion > limit) {
      md_drop_pending(pe);
      return;
    }
  }
  pe->md_pending = 1;
}

}  // namespace

void md_intra8x8(avce_picture_encoder* pe) {
  if (pe->intra_effort[1] != 0x44)
    md_intra8x8_sad(pe);
  else
    full_choice(pe, INT_MAX);
}

void md_intra8x8_bounded(avce_picture_encoder* pe) {
  if (pe->intra_effort[1] != 0x44)
    md_intra8x8_sad(pe);
  else
    full_choice(pe, md_luma_distortion_limit(pe));
}

void md_intra8x8_sad(avce_picture_encoder* pe) {
  const int32_t penalty = int32_t(19.0 * pe->rc.lambda_motion);
  if (penalty < avce_intra_best_penalty_limit) {
    // The same choice by the one-call member, in decoding order: each
    // block's edge comes from the blocks coded before it.
    start(pe);
    const tq_luma_coder coder = tq_intra8x8_coder(pe);
    const avce_intra_build_fn build = avce_rt().intra.build8x8;
    const avce_mb_planes& at = pe->rec_at_mb;
    alignas(16) uint8_t pred[128];
    for (int32_t b8 = 0; b8 < 4; ++b8) {
      intra_block_edge edge;
      int32_t predicted;
      const int32_t mode =
          intra_choose_8x8(pe, &edge, &predicted, pe->src_y + offset_of(b8), at.p[0], at.stride[0],
                           2 * (b8 & 1), 2 * (b8 >> 1), penalty);
      build(pred, edge.e, edge.dc, mode);
      const int32_t count = tq_code_intra8x8_from(pe, coder, b8, pred);
      finish_block(pe, b8, mode, predicted, count);
    }
    pe->md_pending = 1;
    return;
  }
  start(pe);
  alignas(16) uint8_t pred[128];
  for (int32_t b8 = 0; b8 < 4; ++b8) {
    const int32_t off = offset_of(b8);
    uint8_t allowed[9];
    intra_block_edge edge;
    const int32_t predicted = intra_edge_8x8(pe, &edge, allowed, pe->rec_at_mb.p[0],
                                             pe->rec_at_mb.stride[0], 2 * (b8 & 1), 2 * (b8 >> 1));
    int32_t sad[9];
    avce_rt().intra.sad8x8_all(pe->src_y + off, edge.e, edge.dc, sad);
    int32_t cost;
    const int32_t best_mode = intra_cheapest_mode(sad, allowed, predicted, penalty, &cost);
    avce_rt().intra.build8x8(pred, edge.e, edge.dc, best_mode);
    const int32_t count = code_block(pe, b8, pred);
    finish_block(pe, b8, best_mode, predicted, count);
  }
  pe->md_pending = 1;
}

void md_code_intra8x8_preselected(avce_picture_encoder* pe) {
  start(pe);
  const tq_luma_coder coder = tq_intra8x8_coder(pe);
  for (int32_t b8 = 0; b8 < 4; ++b8) {
    const int32_t x = 2 * (b8 & 1), y = 2 * (b8 >> 1);
    const int32_t mode = pe->mb.intra4x4_mode_cache[avce_grid(x, y)];
    // The prediction lands at the top-left of pred_y, where the coder
    // reads it with the row stride of 16.
    const int32_t predicted =
        intra_pred_8x8(pe, mode, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0], x, y);
    const int32_t count = tq_code_intra8x8_from(pe, coder, b8, pe->pred_y);
    finish_block(pe, b8, mode, predicted, count);
  }
  pe->md_pending = 1;
}
