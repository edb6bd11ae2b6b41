#pragma once
// The decision of preset level 0: the motion searches run on the
// reconstructed references as in the full search, but the inter shape is
// chosen by the searches' own costs (direct, 16x16, P_Skip, 16x8, 8x16,
// 8x8 in that order, a later one only when strictly cheaper) and only that
// shape is coded; the intra trials are left out when the inter cost is
// below half the intra 16x16 estimate. The last trial stays pending for
// the commit step of the macroblock decision.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_trial;

void md_decide_level0(avce_picture_encoder* pe, avce_mb_trial* best);

// The search costs of a level-0 inter part, in trial order; a trial not
// run costs INT32_MAX.
enum : int32_t {
  md_l0_direct,
  md_l0_16x16,
  md_l0_p_skip,
  md_l0_16x8,
  md_l0_8x16,
  md_l0_8x8,
  md_l0_trials
};
// Test hook: after the inter part of a P or B macroblock, its trial costs,
// the intra 16x16 estimate and the chosen trial (-1 none).
extern void (*md_level0_probe)(const avce_picture_encoder* pe, const int32_t cost[md_l0_trials],
                               int32_t intra_estimate, int32_t chosen);
