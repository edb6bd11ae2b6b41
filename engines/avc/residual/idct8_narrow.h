#pragma once
// The bound under which the 8x8 inverse transform may run in 16-bit lanes,
// shared by its SSE2 and AVX2 members.
#include <cstdint>

// Coefficients of magnitude at most this keep every sum of the 8x8 inverse
// within 16 bits: bounding each butterfly step by the ranges of its inputs
// gives at most 4151 after the row pass and stays inside 16 bits through
// the column pass with its rounding term of 32; 528 does not.
constexpr int16_t tq_idct8x8_narrow = 527;
