#include "decision/rd_compare.h"

#include <cassert>
#include <climits>
#include <cstring>

#include "decision/coder_state.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "residual/coeff_copy.h"
#include "support/avce_routines.h"
#include "support/copy_bytes.h"

namespace {

bool keeps_coefficients(const avce_macroblock& mb) {
  return mb.mb_shape != avce_shape_pcm && (mb.cbp || mb.mb_shape == avce_shape_i16x16);
}

// What the macroblock in `mb` sends of the coefficient area `src`, into `dst`.
void copy_sent(const avce_picture_encoder* pe, const avce_macroblock& mb, uint8_t* dst,
               const uint8_t* src) {
  tq_copy_sent(reinterpret_cast<avce_coeffs*>(dst), reinterpret_cast<const avce_coeffs*>(src),
               mb.mb_shape == avce_shape_i16x16, mb.cbp, 2 * pe->chroma_4x4_count);
}

}  // namespace

void md_save_trial(avce_picture_encoder* pe, avce_mb_trial* t) {
  const avce_macroblock& mb = pe->mb;
  assert(pe->chroma_format_idc <= 2 && pe->mb_record_size <= avce_trial_coeff_bytes);
  avce_copy_bytes<avce_mb_trial_bytes>(t->record, &mb);
  if (keeps_coefficients(mb)) copy_sent(pe, mb, t->coeffs, mb.coeffs);
  // The working blocks' rows lie 16 apart, as the trial's do: each plane
  // is one run, chroma rows with the unused right half.
  avce_copy_bytes<256>(t->recon[0], pe->recon_y);
  if (pe->kernels.chroma_copy) {
    assert(pe->mb_height_c == 8 || pe->mb_height_c == 16);
    if (pe->mb_height_c == 8) {
      avce_copy_bytes<128>(t->recon[1], pe->recon_cb);
      avce_copy_bytes<128>(t->recon[2], pe->recon_cr);
    } else {
      avce_copy_bytes<256>(t->recon[1], pe->recon_cb);
      avce_copy_bytes<256>(t->recon[2], pe->recon_cr);
    }
  }
}

namespace {

int32_t chroma_distortion(avce_picture_encoder* pe) {
  if (!pe->kernels.chroma_distortion) return 0;
  if (!pe->md_chroma_known) {
    pe->md_chroma_distortion = pe->kernels.chroma_distortion(pe->src_cb, pe->recon_cb) +
                               pe->kernels.chroma_distortion(pe->src_cr, pe->recon_cr);
    pe->md_chroma_known = 1;
  }
  return pe->md_chroma_distortion;
}

int32_t distortion(avce_picture_encoder* pe) {
  if (pe->mb.mb_shape == avce_shape_pcm) return 0;
  return avce_rt().block.ssd_blk_16x16(pe->src_y, pe->recon_y) + chroma_distortion(pe);
}

int32_t rd_cost(const avce_picture_encoder* pe, int32_t bits, int32_t d) {
  return int32_t(double(bits) * pe->rc.lambda_mode) + d;
}

// The most bits a trial of distortion d (not over the best cost) may count
// and still be kept: the largest b whose rd_cost is at most the best, or
// INT32_MAX when every count is wanted (no best yet, the test hook) or the
// rate costs nothing. The truncated product only grows with b, so every
// count over it costs more than the best.
int32_t bit_budget(const avce_picture_encoder* pe, int32_t d) {
  const int32_t best = pe->md_best_cost;
  const double lambda = pe->rc.lambda_mode;
  if (md_compare_hook || best == INT_MAX || !(lambda > 0)) return INT32_MAX;
  // best - d is not negative here: truncation is the floor.
  const double guess = double(best - d) / lambda;
  if (!(guess < double(1 << 24))) return INT32_MAX;
  auto kept = [&](int32_t b) { return int64_t(rd_cost(pe, b, 0)) + d <= best; };
  int32_t b = int32_t(guess);
  while (kept(b + 1)) ++b;
  while (b > 0 && !kept(b)) --b;
  return b;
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
  // Nor need the count go on once it is past the bits that could still be
  // kept: a count stopped there is over them too, so the trial is rejected
  // by the same test as on its whole count. The stop leaves the caches as
  // the skipped count above does, and the count's context states are its
  // own copy.
  const int32_t cost = rd_cost(pe, md_count_macroblock(pe, bit_budget(pe, d)), d);
  if (md_compare_hook) md_compare_hook(pe, cost, cost <= pe->md_best_cost);
  if (cost > pe->md_best_cost) return 1;
  pe->md_best_cost = cost;
  if (!best) return 0;
  md_save_trial(pe, best);
  return 1;
}

bool md_defer_pending(avce_picture_encoder* pe, avce_mb_trial* best) {
  if (!pe->md_pending) return false;
  if ((pe->mb.cbp & 15) || pe->md_best_cost != INT_MAX || md_compare_hook || !best) {
    md_rd_compare(pe, best);
    return false;
  }
  pe->md_pending = 0;
  md_save_trial(pe, best);
  return true;
}

void md_settle_deferred(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  if (!(mb.cbp & 15)) return;
  // The deferred coding is counted in the working record as md_rd_compare
  // would have counted it, then the second coding is put back, pending.
  // Both share the chroma coding, so only the luma distortion is its own.
  static thread_local avce_mb_trial second;
  const size_t coeff_bytes = size_t(pe->mb_record_size);
  std::memcpy(second.record, &mb, avce_mb_trial_bytes);
  std::memcpy(second.coeffs, mb.coeffs, coeff_bytes);
  std::memcpy(&mb, best->record, avce_mb_trial_bytes);
  if (keeps_coefficients(mb)) copy_sent(pe, mb, mb.coeffs, best->coeffs);
  const int32_t d =
      avce_rt().block.ssd_blk_16x16(pe->src_y, best->recon[0]) + chroma_distortion(pe);
  ++pe->md_evaluated;
  pe->md_best_cost = rd_cost(pe, md_count_macroblock(pe), d);
  // Kept as counted, as md_rd_compare keeps it.
  std::memcpy(best->record, &mb, avce_mb_trial_bytes);
  std::memcpy(&mb, second.record, avce_mb_trial_bytes);
  std::memcpy(mb.coeffs, second.coeffs, coeff_bytes);
}
