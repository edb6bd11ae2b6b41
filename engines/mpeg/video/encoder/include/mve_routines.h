#pragma once
// The video encoder's primitive routines: one table of function pointers,
// filled once by processor level (mve_select_routines), in the order of the
// encoder's slot list. Code calls through the table and never tests the CPU.
//
// Levels: Plain and SSE2 give the same results (the plain members reproduce
// the SSE2 arithmetic: nested half-sample rounding, centre-first ties,
// intra quantiser form B). The MMX and SSE levels take plain members that
// reproduce the rounding and tie rules of those levels, so that a stream
// encoded at a forced lower level matches what that level produces.
#include <cstdint>

#include "plat/cpu.h"

// Result record of mve_block_parity_moments: even rows, then odd rows.
struct mve_parity_moments {
  uint16_t sum;
  uint16_t zero;
  uint32_t sumsq;
};
static_assert(sizeof(mve_parity_moments) == 8);

using mve_fdct_fn = int16_t* (*)(int16_t* block);
using mve_mean_removal_fn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* box,
                                     int stride, int last_row);
using mve_decimate_fn = void (*)(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                                 int bands);
using mve_fetch_intra_fn = void (*)(int16_t* dst, const uint8_t* src, int stride);
using mve_fetch_diff_fn = void (*)(int16_t* dst, const uint8_t* src, int stride,
                                   const uint8_t* pred);
using mve_parity_moments_fn = void (*)(mve_parity_moments out[2], const uint8_t* src, int stride);
using mve_field_dct_test_fn = int (*)(const uint8_t* src, int stride);
using mve_field_dct_test_diff_fn = int (*)(const uint8_t* src, const uint8_t* pred, int stride);
using mve_sad_fn = int (*)(const uint8_t* a, const uint8_t* b, int stride);
// The SADs of count 16x16 blocks side by side, block k at a + 16 k against
// b + 16 k, into out[k].
using mve_sad_row_fn = void (*)(const uint8_t* a, const uint8_t* b, int stride, int count,
                                int32_t* out);
using mve_sad_halfpel_fn = int (*)(const uint8_t* ref, int x, int y, const uint8_t* cur, int stride,
                                   int rows);
using mve_sad_bidir_fn = int (*)(const uint8_t* ref1, int x1, int y1, const uint8_t* ref2, int x2,
                                 int y2, const uint8_t* cur, int stride, int rows);
using mve_fetch_halfpel_fn = void (*)(uint8_t* dst, const uint8_t* ref, int x, int y, int stride,
                                      int rows);
// Vector pairs are (x, y) in half-sample units.
using mve_search_halfpel_fn = int (*)(const uint8_t* ref, const uint8_t* cur, int x0, int y0,
                                      int x1, int y1, int pitch, int rows, int32_t vector[2],
                                      int best);
using mve_refine_halfpel_fn = int (*)(const uint8_t* ref, const uint8_t* cur, int x0, int y0,
                                      int x1, int y1, int pitch, int rows, int32_t vector[2]);
using mve_search_fullpel_3x3_fn = int (*)(const uint8_t* ref, const uint8_t* cur, int x0, int y0,
                                          int rows, int pitch, int32_t out[2]);
using mve_search_full_fn = int (*)(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1,
                                   int y1, int pitch, int32_t out[2]);
// Coarse searches return x in the low and y in the high 32 bits.
using mve_search_coarse_fn = uint64_t (*)(const uint8_t* ref, const uint8_t* cur, int x0, int y0,
                                          int x1, int y1, int pitch);
using mve_search_cost_fn = int (*)(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1,
                                   int y1, int px, int py, int pitch, int32_t out[2]);
// out: three records of four 16-bit words; word 3 of each is not written.
using mve_sad_bidir_3x3_fn = void (*)(const uint8_t* fixed, const uint8_t* ref, int x, int y,
                                      const uint8_t* cur, int pitch, int rows, uint16_t out[12]);
// An order of a block's 64 coefficients (a scan) in the forms the
// quantisers' members put their nonzero bits in it with; made once per
// order by mve_make_scan_order.
struct mve_scan_order {
  // AVX2: byte shuffles that move the packed zero flags of the levels into
  // order, per half of the 64 and per 16-byte quarter of the flags.
  alignas(32) uint8_t shuffle[2][4][32];
  // The others: the bits of block indices 4g to 4g + 3, entry [g][b]
  // holding the order's bits of those whose bit in b is set.
  uint64_t nibbles[16][16];
};
// order[i] is the block index of the order's i-th coefficient.
void mve_make_scan_order(const uint8_t order[64], mve_scan_order* out);
// Quantises block in place; returns one bit per coefficient in the given
// order (bit i for block[order[i]]), set where the level left there is
// nonzero.
using mve_quant_fn = uint64_t (*)(const uint16_t* recip, int16_t* block, int a,
                                  const mve_scan_order* order);
using mve_dequant_intra_fn = const uint8_t* (*)(const uint8_t* matrix, int16_t* block,
                                                const uint8_t* list, int q, int shift);
using mve_dequant_inter_fn = const uint8_t* (*)(const uint8_t* matrix, int16_t* block,
                                                const uint8_t* list, int q);
// Zero when every value lies in [-t, t]; otherwise non-zero (a mask at
// some levels: compare against zero only).
using mve_block_exceeds_fn = uint32_t (*)(const int16_t* block, int t);

struct mve_routines {
  mve_fdct_fn fdct;                                // 0
  mve_mean_removal_fn mean_removal_8;              // 1
  mve_mean_removal_fn mean_removal_16;             // 2
  mve_decimate_fn decimate_half;                   // 3
  mve_decimate_fn decimate_quarter;                // 4
  mve_fetch_intra_fn fetch_intra_block;            // 5
  mve_fetch_diff_fn fetch_diff_block;              // 6
  mve_parity_moments_fn block_parity_moments;      // 7
  mve_field_dct_test_fn field_dct_test;            // 8
  mve_field_dct_test_diff_fn field_dct_test_diff;  // 9
  mve_sad_fn sad_16x16;                            // 10
  mve_sad_fn sad_16x8;                             // 11
  mve_sad_halfpel_fn sad_halfpel;                  // 12
  mve_sad_bidir_fn sad_bidir_halfpel;              // 13
  mve_sad_halfpel_fn ssd_halfpel;                  // 14
  mve_sad_bidir_fn ssd_bidir_halfpel;              // 15
  mve_fetch_halfpel_fn fetch_halfpel_pred;         // 16
  mve_search_halfpel_fn search_halfpel;            // 17
  mve_search_halfpel_fn search_halfpel_3x3;        // 18
  mve_refine_halfpel_fn refine_halfpel;            // 19
  mve_search_fullpel_3x3_fn search_fullpel_3x3;    // 20
  mve_search_full_fn search_16x16;                 // 21
  mve_search_full_fn search_16x8;                  // 22
  mve_search_coarse_fn search_8x8;                 // 23
  mve_search_coarse_fn search_8x8_step2;           // 24
  mve_search_coarse_fn search_8x8_3x3;             // 25
  mve_search_coarse_fn search_8x4;                 // 26
  mve_search_coarse_fn search_4x4;                 // 27
  mve_search_coarse_fn search_4x4_step2;           // 28
  mve_search_coarse_fn search_4x4_step4;           // 29
  mve_search_coarse_fn search_4x2;                 // 30
  mve_search_coarse_fn search_4x2_step2x1;         // 31
  mve_search_coarse_fn search_4x2_step4x2;         // 32
  mve_sad_bidir_3x3_fn sad_bidir_3x3;              // 33
  mve_search_cost_fn search_4x2_cost;              // 34
  mve_quant_fn quant_intra_mpeg1;                  // 35
  mve_quant_fn quant_inter_mpeg1;                  // 36
  mve_quant_fn quant_intra;                        // 37
  mve_quant_fn quant_inter;                        // 38
  mve_quant_fn quant_inter_m16;                    // 39
  mve_quant_fn quant_inter_flat;                   // 40
  mve_dequant_intra_fn dequant_intra_mpeg1;        // 41
  mve_dequant_inter_fn dequant_inter_mpeg1;        // 42
  mve_dequant_intra_fn dequant_intra;              // 43
  mve_dequant_inter_fn dequant_inter;              // 44
  mve_dequant_inter_fn dequant_inter_flat;         // 45
  mve_block_exceeds_fn block_exceeds;              // 46
  mve_sad_row_fn sad_16x16_row;                    // 47
};
static_assert(sizeof(mve_routines) == 48 * sizeof(void*));

// Fills every slot for the given level (see above for what each level
// reproduces). Levels above SSE2 take the SSE2 members.
void mve_select_routines(plat::CpuLevel level, mve_routines* table);

// The process-wide slots, filled on first use from plat::cpuLevel().
const mve_routines& mve_rt();
