/*
 * Picks the inter shape from distortions and search costs alone, then codes that single shape and
 * lets intra compete with it. search_shapes offers each permitted trial to an InterChoice, which
 * records its cost and keeps the cheapest. Later trials reuse the same motion caches and pred_y,
 * so a winner's data is set aside in the InterChoice or in the encoder's me16 fields, and
 * code_choice loads it back. md_decide_level0 runs these steps in order, after the intra 16x16
 * estimate that later decides whether intra is tried.
 */
#include "decision/level0.h"

#include <climits>
#include <cstring>

#include "decision/code_16x16_skip.h"
#include "decision/decide_steps.h"
#include "decision/inter_trials.h"
#include "decision/intra4x4_trial.h"
#include "decision/intra8x8_trial.h"
#include "decision/level0_motion.h"
#include "decision/neighbours.h"
#include "decision/trial_coders.h"
#include "kernels/dist_select.h"
#include "motion/mc_predict.h"
#include "motion/me_common.h"
#include "motion/me_search.h"
#include "picture/picture_encoder.h"
#include "residual/intra16x16.h"

void (*md_level0_probe)(const avce_picture_encoder* pe, const int32_t cost[md_l0_trials],
                        int32_t intra_estimate, int32_t chosen) = nullptr;

namespace {

// Direct and P_Skip send no vector: their distortions are credited these
// multiples of the motion addend.
constexpr int32_t kDirectK = 105, kSkipK = 40;

// What the inter part kept for coding its choice.
struct InterChoice {
  int32_t cost[md_l0_trials];
  // With nothing offered, chosen stays -1 and best INT_MAX: code_choice then codes nothing and the
  // early return in md_decide_level0 cannot be taken.
  int32_t chosen = -1;
  int32_t best = INT_MAX;
  alignas(16) uint8_t direct_pred[256];
  avce_motion_caches blocks;
  // A later trial replaces the best only when strictly cheaper.
  bool offer(int32_t trial, int32_t c) {
    cost[trial] = c;
    if (c >= best) return false;
    best = c;
    chosen = trial;
    return true;
  }
};

// Measures whatever pred_y holds, so the luma prediction must be made first.
int32_t distortion_16x16(const avce_picture_encoder* pe) {
  return dist_blk_16x16(pe->src_y, pe->pred_y, avce_me::distortion_kind(pe));
}

// The trials by their search costs; nothing is coded here.
void search_shapes(avce_picture_encoder* pe, InterChoice* ch) {
  avce_macroblock& mb = pe->mb;
  const bool b = pe->slice_type == 1;
  const double lambda = pe->rc.lambda_motion;
  for (int32_t& c : ch->cost) c = INT32_MAX;
  if (b && pe->try_direct && md_load_direct_mb(pe)) {
    mc_predict_luma(pe);
    if (ch->offer(md_l0_direct, distortion_16x16(pe) - me_addend(lambda, kDirectK)))
      std::memcpy(ch->direct_pred, pe->pred_y, sizeof(ch->direct_pred));
  }
  const bool searched = md_motion_searched(pe);
  if (pe->try_16x16 && searched) ch->offer(md_l0_16x16, me_search_16x16(pe));
  if (!b && !pe->skip_forbidden) {
    const uint32_t p = md_set_p_skip_motion(pe, 0x3D);
    mb.mb_shape = avce_shape_16x16;
    mc_predict_luma(pe);
    // P_Skip may replace the 16x16 result because it has just beaten it; code_choice can then load
    // either from the same fields.
    if (ch->offer(md_l0_p_skip, distortion_16x16(pe) - me_addend(lambda, kSkipK))) {
      // From here on the 16x16 result is the P_Skip motion.
      pe->me16_dir = 0;
      pe->me16_ref[0] = 0;
      // The vector is packed with x in the low half and y in the high: 0xFFFC0008 gives x = 8, y =
      // -4.
      pe->me16_mv[0][0] = int16_t(p & 0xFFFF);
      pe->me16_mv[0][1] = int16_t(p >> 16);
      std::memcpy(pe->me16_pred[0], pe->pred_y, sizeof(pe->pred_y));
    }
  }
  // Without a motion search only direct or P_Skip can have been offered.
  if (!searched) return;
  if (pe->try_16x8) ch->offer(md_l0_16x8, me_search_16x8(pe, 0) + me_search_16x8(pe, 1));
  if (pe->try_8x16) ch->offer(md_l0_8x16, me_search_8x16(pe, 0) + me_search_8x16(pe, 1));
  if (pe->try_8x8) {
    md_clear_motion(pe);
    int32_t c = 0;
    for (int32_t k = 0; k < 4; ++k) c += me_decide_8x8(pe, k);
    // The four block costs compete as one sum, and the motion is saved only if that sum wins.
    if (ch->offer(md_l0_8x8, c)) md_save_motion_caches(pe, &ch->blocks);
  }
}

void code_choice(avce_picture_encoder* pe, avce_mb_trial* best, InterChoice* ch) {
  avce_macroblock& mb = pe->mb;
  switch (ch->chosen) {
    case md_l0_direct:
      // The 8x8 trial clears the motion caches, so direct motion is loaded again; the luma
      // prediction comes from the copy instead of being repeated.
      md_clear_motion(pe);
      md_load_direct_mb(pe);
      std::memcpy(pe->pred_y, ch->direct_pred, sizeof(pe->pred_y));
      md_code_direct(pe, best);
      break;
    case md_l0_16x16:
    case md_l0_p_skip:
      md_load_16x16(pe, pe->me16_dir);
      md_code_16x16_skip(pe, best, 1, ch->chosen == md_l0_p_skip);
      break;
    case md_l0_16x8:
    case md_l0_8x16:
      md_code_partitions(pe, best, ch->chosen == md_l0_16x8);
      break;
    case md_l0_8x8:
      md_restore_motion_caches(pe, &ch->blocks);
      mb.mb_shape = avce_shape_8x8;
      std::memcpy(pe->pred_y, pe->me8x8_best, sizeof(pe->pred_y));
      md_code_inter_unsplit(pe, best);
      break;
    default:
      break;
  }
}

}  // namespace

void md_decide_level0(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  // The intra 16x16 estimate first, on the reconstruction; its predictions
  // stay for the intra 16x16 trial.
  const int32_t estimate = intra16x16_choose(pe);
  // Read before any inter coding, so the intra 16x16 trial gets the mode that belongs to the
  // estimate.
  const uint8_t mode16 = mb.intra16x16_mode;
  if (pe->slice_type != 2) {
    md_correct_neighbours_inter(pe);
    md_clear_motion(pe);
    InterChoice ch;
    search_shapes(pe, &ch);
    if (md_level0_probe) md_level0_probe(pe, ch.cost, estimate, ch.chosen);
    code_choice(pe, best, &ch);
    // This compares the search cost, not the coded cost: with an estimate of 1001 the limit is
    // 500, so 499 returns and 500 goes on to intra.
    if (ch.best < estimate >> 1) return;
  }
  md_compare_pending(pe, best);
  md_intra_trials(pe, best, {nullptr, mode16, md_intra4x4, md_intra8x8, true, nullptr});
}
