#pragma once
// Kernels on the macroblock work blocks: copies, measures and differences
// of blocks whose rows lie 16 entries apart (16 bytes for samples, 16
// int16 for residuals, 16 int32 for coefficients), so none takes a stride.
// Blocks are width x height. The 16-wide SADs take both blocks, the 8x8
// and 16x16 differences their residual and diff_blk_16x16 its samples, on
// 16-byte boundaries; every other member takes any address.
#include <cstdint>

typedef void (*avce_copy_blk_fn)(uint8_t* dst, const uint8_t* src);
// dst = a - b per sample (callers pass the source as a, the prediction as b).
typedef void (*avce_diff_blk_fn)(int16_t* dst, const uint8_t* a, const uint8_t* b);
typedef int32_t (*avce_measure_blk_fn)(const uint8_t* a, const uint8_t* b);
// The unnormalised 4x4 Hadamard transform of a residual block into a
// coefficient block; out[0] is the sum of the 16 inputs.
typedef void (*avce_hadamard_fn)(int32_t* out, const int16_t* in);
typedef int32_t (*avce_sum_abs_fn)(const int32_t* in);

struct avce_block_kernels {
  avce_copy_blk_fn copy_blk_4x4, copy_blk_4x8, copy_blk_8x4, copy_blk_8x8, copy_blk_8x16,
      copy_blk_16x8, copy_blk_16x16;
  avce_measure_blk_fn sad_blk_4x4, sad_blk_8x4, sad_blk_4x8, sad_blk_8x8, sad_blk_8x16,
      sad_blk_16x8, sad_blk_16x16;
  avce_measure_blk_fn ssd_blk_4x4, ssd_blk_8x8, ssd_blk_8x16, ssd_blk_16x16;
  // SATD4 of a 4x4 block; the 8x8 and 8x16 members add the SATD4 of their
  // 4x4 blocks; satd8 is the 8x8 Hadamard sum.
  avce_measure_blk_fn satd_blk_4x4, satd_blk_8x8, satd_blk_8x16, satd8_blk_8x8;
  avce_diff_blk_fn diff_blk_4x4, diff_blk_8x8, diff_blk_8x16, diff_blk_16x16;
  avce_hadamard_fn hadamard_4x4;
  avce_sum_abs_fn sum_abs_4x4;
  avce_measure_blk_fn ssd_blk_16x8;
  // The Hadamard cost of a 16x16 residual as intra 16x16 codes it: the AC
  // magnitudes of each 4x4 block's transform plus the magnitudes of the
  // transform of the 16 blocks' coefficients 0, each divided by 4 with
  // truncation toward zero.
  avce_measure_blk_fn hadamard_cost_16x16;
};

void avce_block_kernels_plain(avce_block_kernels* k);
void avce_block_kernels_sse2(avce_block_kernels* k);
// The 16-wide SADs, the 16x16 SSD, the intra 16x16 Hadamard cost and the
// 16x16 difference; the rest stay as they are.
void avce_block_kernels_avx2(avce_block_kernels* k);
