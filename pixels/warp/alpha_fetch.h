#pragma once
// Vertical fetch of a source's separate alpha plane into the alpha line,
// for every source format whose colour is fetched without it: one Q14 word
// a source pixel, filtered with the rows and weights of the colour fetch.
// Every word is saturated to the signed 16-bit range, so that an
// over-accumulated plane reads as opaque instead of wrapping to negative.
#include <cstdint>

#include "line_pipeline.h"
#include "plat/cpu.h"

namespace warp {

// Members by processor level. copy: each sample times 4. weighted: rows
// given by pointer, row i weighted w[i] (signed Q14), Σ w·a >> 12 in a
// 32-bit sum. Both write `pixels` words; 0 or fewer writes nothing.
using alpha_copy_fn = void (*)(int16_t* dst, const uint16_t* row, int32_t pixels);
using alpha_weighted_fn = void (*)(int16_t* dst, const uint16_t* const* rows, const int16_t* w,
                                   int count, int32_t pixels);
struct alpha_fetch_routines {
  alpha_copy_fn copy;
  alpha_weighted_fn weighted;
};
void alphaFetchInitPlain(alpha_fetch_routines* t);
void alphaFetchInitSse2(alpha_fetch_routines* t);
void alphaFetchInit(plat::CpuLevel level, alpha_fetch_routines* t);
// The table picked once at load from plat::cpuLevel().
const alpha_fetch_routines& alphaFetchRoutines();

// 22 slots and a null entry: no edge-adaptive member, the driver takes the
// bilinear slot for those rows.
const map_fetch_table& alpha_plane_fetch_table();

}  // namespace warp
