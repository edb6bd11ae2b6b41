#pragma once
// Intra 4x4 and 8x8 modes chosen before any coding: every block predicted
// from the source samples around it (so no block waits for its neighbour's
// reconstruction), by SAD plus a fixed penalty for leaving the predicted
// mode. Each chosen mode goes into the intra mode cache at once, so later
// blocks predict their mode from it. Nothing is coded.
#include <climits>
#include <cstdint>

struct avce_picture_encoder;

// Sixteen blocks in raster order, penalty 60; modes[16] receives them in
// raster order. Returns (sum of the winning costs x 60) >> 5.
//
// With a bound, the choice stops as soon as the cost so far reaches it:
// the result is then some cost at or above the bound, and the modes (in
// modes[] and in the mode cache) are those of the blocks chosen so far
// only. A caller that takes the choice only when it costs less than the
// bound therefore sees exactly what the full choice would give it.
int32_t md_intra4x4_preselect(avce_picture_encoder* pe, int8_t modes[16], int32_t bound = INT_MAX);
// Four 8x8 blocks, penalty 90, filtered predictions; modes[4] by block.
// Returns (sum of the winning costs x 33) >> 5; the bound as above.
int32_t md_intra8x8_preselect(avce_picture_encoder* pe, uint8_t modes[4], int32_t bound = INT_MAX);

// An intra estimate's kind and cost: the cheapest of intra 16x16 (cost
// `c16`, already chosen) and the 4x4 and 8x8 choices the picture tries,
// each stopped at the cheaper of the best so far and `enough`, from which
// the caller has no use for the exact figure. Below `enough` this is the
// full estimate, and the modes of its kind (in modes4 or modes8) are the
// full choice's; otherwise the cost is only known to be at or above it.
struct md_intra_estimate {
  int32_t cost;
  uint8_t kind;
};
md_intra_estimate md_intra_blocks_preselect(avce_picture_encoder* pe, int32_t c16, int64_t enough,
                                            int8_t modes4[16], uint8_t modes8[4]);
