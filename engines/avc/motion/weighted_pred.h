#pragma once
// Weighted sample prediction of H.264 over work blocks (rows 16 bytes
// apart): one prediction scaled and offset, or two combined, each result
// clipped to 0 .. max. Either may write over one of its sources.
#include <cstdint>

void wp_apply_uni(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src, int32_t w,
                  int32_t rnd, int32_t log_wd, int32_t o, int32_t max);
// Bi-prediction: rnd is twice the rounding term, shift the denominator + 1
// and o the rounded mean of the two offsets.
void wp_apply_bi(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src0, int32_t w0,
                 const uint8_t* src1, int32_t w1, int32_t rnd, int32_t shift, int32_t o,
                 int32_t max);
