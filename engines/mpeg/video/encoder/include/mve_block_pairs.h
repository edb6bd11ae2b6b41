#pragma once
// Two blocks in one call, for a coder that holds a macroblock's blocks side
// by side: one register can carry both blocks, each in one half, with no
// move between the halves. Fetch and transform (intra: the samples less
// 128; predicted: source minus prediction). Chosen by processor level as
// the primitive table is; every member gives exactly what the primitive
// table's fetch and fdct give for each block.
#include <cstdint>

#include "plat/cpu.h"

using mve_intra_pair_fn = void (*)(int16_t* a, int16_t* b, const uint8_t* src_a, int pitch_a,
                                   const uint8_t* src_b, int pitch_b);
// Each block's source and prediction share its pitch. Returns which blocks
// have a coefficient outside [-t, t] (0 < t < 32768): bit 0 for a, bit 1
// for b, as the primitive table's block_exceeds tells it.
using mve_diff_pair_fn = uint32_t (*)(int16_t* a, int16_t* b, const uint8_t* src_a,
                                      const uint8_t* pred_a, int pitch_a, const uint8_t* src_b,
                                      const uint8_t* pred_b, int pitch_b, int t);

// Which of a macroblock's first six blocks equal their prediction sample
// for sample: bit j for block j. src and pred hold each plane's block
// address: luma blocks 0 and 1 side by side at [0], 2 and 3 lower bytes
// below them, all at luma_pitch; blocks 4 and 5 at [1] and [2], at
// chroma_pitch.
using mve_exact_blocks_fn = uint32_t (*)(const uint8_t* const src[3], const uint8_t* const pred[3],
                                         int lower, int luma_pitch, int chroma_pitch);

// The inverse transform of two blocks of coefficients and its samples
// written at dst_a and dst_b: stored (intra) or added to the prediction
// there, with the bytes the pixel primitives' idct and then put_block or
// add_block give each block. a and b are work space: what they hold after
// the call is not defined.
using mve_idct_pair_fn = void (*)(int16_t* a, int16_t* b, uint8_t* dst_a, int pitch_a,
                                  uint8_t* dst_b, int pitch_b);

struct mve_block_pairs {
  mve_intra_pair_fn intra;
  mve_diff_pair_fn diff;
  mve_exact_blocks_fn exact;
  mve_idct_pair_fn idct_put;
  mve_idct_pair_fn idct_add;
};

void mve_select_block_pairs(plat::CpuLevel level, mve_block_pairs* pairs);

// The process-wide members, chosen on first use from plat::cpuLevel().
const mve_block_pairs& mve_pairs();
