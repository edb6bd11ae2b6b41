#pragma once
// Encoder pre-filter: a 3x3 weighted average with four-fold symmetry,
// applied in place to the planes of a picture slot, by frame or by field.
#include <cstdint>

#include "mve_instance.h"
#include "plat/cpu.h"

#define MVE_EXPORT extern "C" __attribute__((visibility("default")))

// Mode (low byte): 1 built-in weights on Y and Cb, repeated `extra` times;
// 2 the three weights at `extra` (k0 diagonal, k1 vertical, k2 horizontal)
// on the planes of the mask bits below, once. Anything else does nothing.
enum : uint32_t {
  mve_filter_builtin = 1,
  mve_filter_weights = 2,
  mve_filter_y = 0x100,
  mve_filter_cb = 0x200,
  mve_filter_cr = 0x400,
};

MVE_EXPORT void mve_filter(mve_instance* inst, mve_planes* planes, uint32_t mode, intptr_t extra);

// One line: the source lines are padded copies (index -1 and `length`
// hold the replicated edge samples); weights are four groups of four
// 16-bit copies of k0, k1, k2 and the centre weight.
using mve_filter_row_fn = void (*)(int length, uint8_t* dst, const uint8_t* above,
                                   const uint8_t* line, const uint8_t* below,
                                   const int16_t* weights);
void mve_filter_row_c(int length, uint8_t* dst, const uint8_t* above, const uint8_t* line,
                      const uint8_t* below, const int16_t* weights);
void mve_filter_row_sse2(int length, uint8_t* dst, const uint8_t* above, const uint8_t* line,
                         const uint8_t* below, const int16_t* weights);
mve_filter_row_fn mve_select_filter_routines(plat::CpuLevel level);

// Filters one plane or field of `rows` lines in place; the last line is
// left as it is. Line buffers are sized from the width.
void mve_filter_plane(int width, int rows, uint8_t* plane, int stride, const int16_t* weights,
                      mve_filter_row_fn row = nullptr);
