#pragma once
// The decision of preset level 3, the level the converter modules run. P
// and B pictures code the inter choice the picture pre-analysis made on the
// source pictures (no motion search here), check only P_Skip and B_Direct
// themselves, and try intra only when its estimate comes near the inter
// cost; I pictures choose their intra modes by SAD. I_PCM is never tried
// (the write's roll-back still sends an oversized macroblock as I_PCM).
// Each leaves its last coded trial pending, as the full search does.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_trial;

void md_decide_level3_intra(avce_picture_encoder* pe, avce_mb_trial* best);
void md_decide_level3_inter(avce_picture_encoder* pe, avce_mb_trial* best);
// By picture type; a P or B picture without pre-analysis records takes the
// intra path, which any picture type may carry.
void md_decide_level3(avce_picture_encoder* pe, avce_mb_trial* best);

// The cost window of the P and B path against an inter cost `inter` (with
// an inter shape): an intra estimate below md_level3_intra_only_below codes
// intra alone, one at or above md_level3_inter_only_from inter alone, one
// between both. Both only grow with the inter cost.
inline int64_t md_level3_intra_only_below(int64_t inter) { return inter * 77 / 128 - 20; }
inline int64_t md_level3_inter_only_from(int64_t inter) { return inter * 180 / 128 + 20; }

// What the P and B path settled before coding, for tests.
struct md_level3_view {
  int32_t inter;      // the inter cost after the P_Skip and direct trials
  int32_t intra;      // the intra estimate, INT32_MAX when none
  uint8_t shape;      // inter shape coded: 4 16x16, 1 16x8, 2 8x16, 3 8x8, 8 direct, 0 none
  uint8_t skip_won;   // the P_Skip trial gave the 16x16 choice
  uint8_t estimated;  // the intra estimate was made afresh, not taken over
  uint8_t coded;      // bit 0 the inter trial is coded, bit 1 the intra trial
};
extern void (*md_level3_probe)(const avce_picture_encoder* pe, const md_level3_view& v);
