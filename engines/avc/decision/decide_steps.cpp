/*
 * Prepares the working macroblock for trials and runs the intra ones in a fixed order: 16x16, 4x4,
 * 8x8, then PCM. The trials share that one macroblock, so a coded trial must be compared before
 * the next overwrites it. md_pending carries this state: without a compare step each trial is
 * marked pending and the following one settles it first, which leaves the last for the caller.
 */
#include "decision/decide_steps.h"

#include <cstring>

#include "decision/inter_trials.h"
#include "decision/mv_predict.h"
#include "decision/neighbours.h"
#include "decision/rd_compare.h"
#include "decision/trial_coders.h"
#include "picture/picture_encoder.h"
#include "residual/intra16x16.h"
#include "residual/residual_coders.h"

bool md_motion_searched(const avce_picture_encoder* pe) {
  const avce_ref_lists* l = pe->ref_lists;
  if (!l) return false;
  // Slice type 1 is B, which needs list 1 searched too; an empty list counts as not searched.
  const int32_t lists = pe->slice_type == 1 ? 2 : 1;
  for (int32_t d = 0; d < lists; ++d) {
    if (l->ref_count[d] <= 0) return false;
    for (int32_t i = 0; i < l->ref_count[d]; ++i)
      if (!l->presearch[d][i]) return false;
  }
  return true;
}

void md_clear_motion(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  for (auto& d : mb.pred_dir) d = -1;
  for (int l = 0; l < 2; ++l)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const int e = avce_grid(x, y);
        mb.ref_idx_cache[l][e] = -1;
        mb.mv_cache[l][e][0] = mb.mv_cache[l][e][1] = 0;
      }
}

void md_compare_pending(avce_picture_encoder* pe, avce_mb_trial* best) {
  if (pe->md_pending) md_rd_compare(pe, best);
}

uint32_t md_set_p_skip_motion(avce_picture_encoder* pe, uint8_t code) {
  avce_macroblock& mb = pe->mb;
  const uint32_t p = mvp_p_skip(pe);
  const int8_t ref[2] = {0, -1};
  // Both halves are signed: 0xFFFE0003 unpacks to the vector (3, -2).
  const int16_t mv[2][2] = {{int16_t(p & 0xFFFF), int16_t(p >> 16)}, {0, 0}};
  md_set_partition(pe, 0, 0, 4, 4, 0, ref, mv);
  for (auto& d : mb.pred_dir) d = 0;
  for (auto& s : mb.sub_mb_code) s = code;
  return p;
}

void md_intra16x16_chosen(avce_picture_encoder* pe) {
  intra16x16_choose(pe);
  intra16x16_predict(pe, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0]);
  tq_code_intra16x16(pe, pe->pred_y);
}

namespace {

// Before a trial: the one still pending is compared first.
void open_trial(avce_picture_encoder* pe, avce_mb_trial* best, const md_intra_steps& s) {
  if (!s.compare) md_compare_pending(pe, best);
}

void close_trial(avce_picture_encoder* pe, avce_mb_trial* best, const md_intra_steps& s) {
  if (s.compare)
    s.compare(pe, best);
  else
    pe->md_pending = 1;
}

}  // namespace

void md_intra_trials(avce_picture_encoder* pe, avce_mb_trial* best, const md_intra_steps& s) {
  avce_macroblock& mb = pe->mb;
  md_correct_neighbours_intra(pe);
  md_clear_motion(pe);
  md_intra_chroma_mode(pe);
  mb.mb_shape = avce_shape_i16x16;
  // Cleared before chroma is coded, so that no bits of an earlier trial's cbp remain.
  mb.cbp = 0;
  tq_code_chroma(pe);
  if (pe->try_intra16x16) {
    open_trial(pe, best, s);
    if (s.luma16x16) {
      s.luma16x16(pe);
    } else {
      mb.intra16x16_mode = uint8_t(s.mode16);
      // Reuses the prediction made when the mode was chosen, so mode16 must name an entry of
      // intra16x16_pred still filled for this macroblock.
      std::memcpy(pe->pred_y, pe->intra16x16_pred[s.mode16], sizeof(pe->pred_y));
      tq_code_intra16x16(pe, pe->pred_y);
    }
    close_trial(pe, best, s);
  }
  if (pe->try_intra4x4) {
    open_trial(pe, best, s);
    s.luma4x4(pe);
    close_trial(pe, best, s);
  }
  if (pe->try_intra8x8) {
    open_trial(pe, best, s);
    s.luma8x8(pe);
    close_trial(pe, best, s);
  }
  if (s.pcm && pe->try_pcm) {
    open_trial(pe, best, s);
    md_code_pcm(pe);
    close_trial(pe, best, s);
  }
}
