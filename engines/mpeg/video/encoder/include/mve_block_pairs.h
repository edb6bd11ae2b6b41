#pragma once
// Two blocks in one call, for a coder that holds a macroblock's blocks side
// by side: one register can carry both blocks, each in one half, with no
// move between the halves. Fetch and transform (intra: the samples less
// 128; predicted: source minus prediction) or the transform alone. Chosen
// by processor level as the primitive table is; every member gives exactly
// what the primitive table's fetch and fdct give for each block.
#include <cstdint>

#include "plat/cpu.h"

using mve_fdct_pair_fn = void (*)(int16_t* a, int16_t* b);
using mve_intra_pair_fn = void (*)(int16_t* a, int16_t* b, const uint8_t* src_a, int pitch_a,
                                   const uint8_t* src_b, int pitch_b);
// Each block's source and prediction share its pitch.
using mve_diff_pair_fn = void (*)(int16_t* a, int16_t* b, const uint8_t* src_a,
                                  const uint8_t* pred_a, int pitch_a, const uint8_t* src_b,
                                  const uint8_t* pred_b, int pitch_b);

struct mve_block_pairs {
  mve_fdct_pair_fn fdct;
  mve_intra_pair_fn intra;
  mve_diff_pair_fn diff;
};

void mve_select_block_pairs(plat::CpuLevel level, mve_block_pairs* pairs);

// The process-wide members, chosen on first use from plat::cpuLevel().
const mve_block_pairs& mve_pairs();
