#include "decision/rd_compare.h"

#include <cassert>
#include <climits>
#include <cstring>

#include "decision/coder_state.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "support/avce_routines.h"

void md_save_trial(avce_picture_encoder* pe, avce_mb_trial* t) {
  const avce_macroblock& mb = pe->mb;
  assert(pe->chroma_format_idc <= 2 && pe->mb_record_size <= avce_trial_coeff_bytes);
  std::memcpy(t->record, &mb, avce_mb_trial_bytes);
  if (mb.mb_shape != avce_shape_pcm && (mb.cbp || mb.mb_shape == avce_shape_i16x16))
    std::memcpy(t->coeffs, mb.coeffs, size_t(pe->mb_record_size));
  avce_rt().block.copy_blk_16x16(t->recon[0], pe->recon_y);
  if (pe->kernels.chroma_copy) {
    pe->kernels.chroma_copy(t->recon[1], pe->recon_cb);
    pe->kernels.chroma_copy(t->recon[2], pe->recon_cr);
  }
}

namespace {

int32_t chroma_distortion(avce_picture_encoder* pe) {
  if (!pe->kernels.chroma_distortion) return 0;
  return pe->kernels.chroma_distortion(pe->src_cb, pe->recon_cb) +
         pe->kernels.chroma_distortion(pe->src_cr, pe->recon_cr);
}

int32_t distortion(avce_picture_encoder* pe) {
  if (pe->mb.mb_shape == avce_shape_pcm) return 0;
  return avce_rt().block.ssd_blk_16x16(pe->src_y, pe->recon_y) + chroma_distortion(pe);
}

}  // namespace

int32_t md_luma_distortion_limit(avce_picture_encoder* pe) {
  if (md_compare_hook || pe->md_best_cost == INT_MAX) return INT_MAX;
  return pe->md_best_cost - chroma_distortion(pe);
}

void md_drop_pending(avce_picture_encoder* pe) {
  pe->md_pending = 0;
  ++pe->md_evaluated;
}

void (*md_compare_hook)(const avce_picture_encoder* pe, int32_t cost, int32_t kept) = nullptr;

int32_t md_rd_compare(avce_picture_encoder* pe, avce_mb_trial* best) {
  pe->md_pending = 0;
  ++pe->md_evaluated;
  const int32_t d = distortion(pe);
  // The bits only add to the cost: a trial whose distortion alone is over
  // the best is rejected uncounted. What the count leaves in the working
  // record (coded-block flags, counts, motion differences) is rewritten by
  // every later count before it is read, and a rejected trial is never
  // saved, so skipping its count changes no decision.
  if (d > pe->md_best_cost && !md_compare_hook) return 1;
  const int32_t cost = int32_t(double(md_count_macroblock(pe)) * pe->rc.lambda_mode) + d;
  if (md_compare_hook) md_compare_hook(pe, cost, cost <= pe->md_best_cost);
  if (cost > pe->md_best_cost) return 1;
  pe->md_best_cost = cost;
  if (!best) return 0;
  md_save_trial(pe, best);
  return 1;
}
