#pragma once
// Levels into coefficient lists, and the cost by which the trial coders
// judge whether an inter block's levels are worth sending.
#include <cstdint>

#include "residual/coeff_area.h"

// Entries of the nonzero levels at scan positions first .. n - 1 of a
// block of signed levels (raster order); returns their count.
uint32_t tq_scan_levels(uint32_t* entries, const int32_t* level, const uint8_t* scan, int32_t first,
                        int32_t n);
// The 64 packed levels of 8x8 block b8 into the records of its four 4x4
// blocks: under CAVLC dealt out in turn (scan index n to record
// 4 b8 + n % 4), under CABAC as one list; returns the total count.
uint32_t tq_deal_8x8(avce_coeffs* c, int32_t b8, const uint32_t* packed, const uint8_t* scan,
                     bool cabac);
// The cost of n entries as the trial coders weigh dropping them: a lone
// +-1 costs 3, 2, 2, 1, 1, 1 for 0..5 zeros before it and 0 further out;
// any larger level adds 6, which keeps the block.
int32_t tq_entries_cost(const uint32_t* entries, uint32_t n);
