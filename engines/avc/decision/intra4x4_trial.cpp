#include "decision/intra4x4_trial.h"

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

constexpr uint8_t blk_x[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t blk_y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

void start(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  for (int32_t r = 1; r <= 4; ++r) mb.cbf_cache[0][r] &= 1;
  mb.cbp &= 0x30;
  mb.mb_shape = avce_shape_i4x4;
  for (auto& c : mb.sub_mb_code) c = 0;
  mb.transform_8x8 = 0;
}

// The chosen block: its mode in the mode cache and as a code, its
// reconstruction into the picture for the blocks that follow, its cbp bit.
void finish_block(avce_picture_encoder* pe, int32_t blk, int32_t mode, int32_t predicted,
                  int32_t coded) {
  avce_macroblock& mb = pe->mb;
  const int32_t x = blk_x[blk], y = blk_y[blk];
  mb.intra4x4_mode_cache[avce_grid(x, y)] = int8_t(mode);
  mb.intra_mode_code[blk] = int8_t(intra_mode_code(mode, predicted));
  // The plane's address and stride held apart from the stores, which
  // could otherwise alias them.
  const int32_t stride = pe->rec_at_mb.stride[0];
  uint8_t* dst = pe->rec_at_mb.p[0] + 4 * y * stride + 4 * x;
  const uint8_t* rec = pe->recon_y + 64 * y + 4 * x;
  for (int32_t r = 0; r < 4; ++r) std::memcpy(dst + r * stride, rec + 16 * r, 4);
  if (coded) mb.cbp |= uint8_t(1 << (blk >> 2));
}

// Residual and coding of block blk from `pred`; returns its count.
int32_t code_block(avce_picture_encoder* pe, const tq_luma_coder& coder, int32_t blk,
                   const uint8_t* pred) {
  return tq_code_intra4x4_from(pe, coder, 4 * blk_x[blk], 4 * blk_y[blk], pred);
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
  alignas(16) uint8_t preds[9 * 64];
  const tq_luma_coder coder = tq_intra4x4_coder(pe);
  avce_coder_state state;
  for (int32_t blk = 0; blk < 16; ++blk) {
    const int32_t x = blk_x[blk], y = blk_y[blk], off = 16 * 4 * y + 4 * x;
    uint8_t allowed[9];
    const int32_t predicted =
        intra_pred_4x4_all(pe, preds, allowed, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0], x, y);
    // What a mode's coding and count leave for the block, and the best so far.
    uint8_t cbf_before[8];
    std::memcpy(cbf_before, mb.cbf_cache[0], 8);
    uint8_t& nnz = mb.nnz_cache[0][avce_grid(x, y)];
    const uint8_t nnz_before = nnz;
    int32_t best_cost = INT_MAX, best_mode = -1, best_count = 0, best_ssd = 0;
    uint32_t best_record[tq_record_words] = {};
    uint8_t best_recon[64] = {}, best_cbf[8] = {}, best_nnz = 0;
    md_save_coder_state(pe, &state);
    // The predicted mode, the cheapest to signal, is tried first so that
    // the others can be turned away on their distortion alone. The choice
    // is the least cost, the lowest mode among equals, in any order.
    const int32_t first = predicted >= 0 && predicted < 9 && allowed[predicted] ? predicted : -1;
    for (int32_t i = first < 0 ? 0 : -1; i < 9; ++i) {
      const int32_t mode = i < 0 ? first : i;
      if (!allowed[mode] || (i >= 0 && mode == first)) continue;
      const uint8_t* pred = preds + 64 * mode;
      const int32_t count = code_block(pe, coder, blk, pred);
      const int32_t ssd = k.ssd_blk_4x4(pe->src_y + off, pe->recon_y + off);
      // Its bits could only add to a cost already no better than the best.
      if (ssd > best_cost || (ssd == best_cost && mode > best_mode)) continue;
      std::memcpy(mb.cbf_cache[0], cbf_before, 8);
      nnz = nnz_before;
      const int32_t p0 = md_bit_position(pe);
      est_intra4x4_block_cost(pe, intra_mode_code(mode, predicted), blk >> 2, blk & 3);
      const int32_t bits = md_bit_position(pe) - p0;
      md_restore_coder_state(pe, &state);
      const int32_t cost = int32_t(double(bits) * pe->rc.lambda_mode) + ssd;
      if (cost < best_cost || (cost == best_cost && mode < best_mode)) {
        best_cost = cost;
        best_mode = mode;
        best_count = count;
        best_ssd = ssd;
        std::memcpy(best_record, tq_entries(co, blk) - 1, sizeof(best_record));
        for (int32_t r = 0; r < 4; ++r)
          std::memcpy(best_recon + 16 * r, pe->recon_y + off + 16 * r, 4);
        std::memcpy(best_cbf, mb.cbf_cache[0], 8);
        best_nnz = nnz;
      }
    }
    std::memcpy(tq_entries(co, blk) - 1, best_record, sizeof(best_record));
    for (int32_t r = 0; r < 4; ++r) std::memcpy(pe->recon_y + off + 16 * r, best_recon + 16 * r, 4);
    std::memcpy(mb.cbf_cache[0], best_cbf, 8);
    nnz = best_nnz;
    finish_block(pe, blk, best_mode, predicted, best_count);
    distortion += best_ssd;
    if (distortion > limit) {
      md_drop_pending(pe);
      return;
    }
  }
  pe->md_pending = 1;
}

}  // namespace

void md_intra4x4(avce_picture_encoder* pe) {
  if (pe->intra_effort[0] != 0x44)
    md_intra4x4_sad(pe);
  else
    full_choice(pe, INT_MAX);
}

void md_intra4x4_bounded(avce_picture_encoder* pe) {
  if (pe->intra_effort[0] != 0x44)
    md_intra4x4_sad(pe);
  else
    full_choice(pe, md_luma_distortion_limit(pe));
}

void md_intra4x4_by(avce_picture_encoder* pe, md_intra4x4_chooser choose, void* context) {
  start(pe);
  const tq_luma_coder coder = tq_intra4x4_coder(pe);
  alignas(16) uint8_t pred[64];
  for (int32_t blk = 0; blk < 16; ++blk) {
    uint8_t allowed[9];
    intra_block_edge edge;
    const int32_t predicted = intra_edge_4x4(pe, &edge, allowed, pe->rec_at_mb.p[0],
                                             pe->rec_at_mb.stride[0], blk_x[blk], blk_y[blk]);
    const int32_t mode = choose(pe, context, blk, edge, allowed, predicted);
    avce_rt().intra.build4x4(pred, edge.e, edge.dc, mode);
    const int32_t count = code_block(pe, coder, blk, pred);
    finish_block(pe, blk, mode, predicted, count);
  }
  pe->md_pending = 1;
}

namespace {

// The least SAD against the source, with a penalty for any mode but the
// predicted one.
int32_t choose_by_sad(avce_picture_encoder* pe, void* context, int32_t blk,
                      const intra_block_edge& edge, const uint8_t allowed[9], int32_t predicted) {
  const int32_t penalty = *static_cast<const int32_t*>(context);
  const int32_t off = 16 * 4 * blk_y[blk] + 4 * blk_x[blk];
  int32_t sad[9];
  avce_rt().intra.sad4x4_all(pe->src_y + off, edge.e, edge.dc, sad);
  int32_t cost;
  return intra_cheapest_mode(sad, allowed, predicted, penalty, &cost);
}

}  // namespace

void md_intra4x4_sad(avce_picture_encoder* pe) {
  int32_t penalty = int32_t(5.0 * pe->rc.lambda_motion);
  if (penalty >= avce_intra_best_penalty_limit) {
    md_intra4x4_by(pe, choose_by_sad, &penalty);
    return;
  }
  // choose_by_sad's choice, made by the one-call member in decoding order:
  // each block's edge comes from the blocks coded before it.
  start(pe);
  const tq_luma_coder coder = tq_intra4x4_coder(pe);
  const avce_intra_build_fn build = avce_rt().intra.build4x4;
  const avce_mb_planes& at = pe->rec_at_mb;
  alignas(16) uint8_t pred[64];
  for (int32_t blk = 0; blk < 16; ++blk) {
    const int32_t x = blk_x[blk], y = blk_y[blk];
    intra_block_edge edge;
    int32_t predicted;
    const int32_t mode = intra_choose_4x4(pe, &edge, &predicted, pe->src_y + 64 * y + 4 * x,
                                          at.p[0], at.stride[0], x, y, penalty);
    build(pred, edge.e, edge.dc, mode);
    const int32_t count = code_block(pe, coder, blk, pred);
    finish_block(pe, blk, mode, predicted, count);
  }
  pe->md_pending = 1;
}

void md_code_intra4x4_preselected(avce_picture_encoder* pe) {
  // The modes already in the intra mode cache, coded block by block.
  start(pe);
  const tq_luma_coder coder = tq_intra4x4_coder(pe);
  const avce_intra_build_fn build = avce_rt().intra.build4x4;
  const avce_mb_planes& at = pe->rec_at_mb;
  alignas(16) uint8_t pred[64];
  for (int32_t blk = 0; blk < 16; ++blk) {
    const int32_t x = blk_x[blk], y = blk_y[blk];
    uint8_t allowed[9];
    intra_block_edge edge;
    const int32_t predicted = intra_edge_4x4(pe, &edge, allowed, at.p[0], at.stride[0], x, y);
    const int32_t mode = pe->mb.intra4x4_mode_cache[avce_grid(x, y)];
    build(pred, edge.e, edge.dc, mode);
    const int32_t count = code_block(pe, coder, blk, pred);
    finish_block(pe, blk, mode, predicted, count);
  }
  pe->md_pending = 1;
}
