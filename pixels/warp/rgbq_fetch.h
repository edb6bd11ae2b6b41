#pragma once
// Vertical fetch of RGBQ sources (four independent bytes a pixel) into the
// line buffer: the two RGBQ fetch tables, the premultiplied line routines
// and the routine table of the premultiplying members that have SIMD forms.
#include <cstdint>

#include "line_pipeline.h"
#include "plat/cpu.h"

namespace warp {

// Premultiplied copy of a span: four colour words floor(b * a / 128) and the
// alpha word 4a a pixel. A count of 0 or less writes nothing.
void rgbq_premul_line_copy(int16_t* colour, int16_t* alpha, const uint8_t* row,
                           const uint16_t* arow, int32_t pixels);
// Premultiplied two-row sum: row 1 one pitch (bytes) below row 0, alpha row
// 1 one alpha pitch (samples) below alpha row 0. Weights: the low 16 bits,
// signed.
void rgbq_premul_line_sum2(int16_t* alpha, int32_t apitch, int16_t* colour, const uint8_t* row0,
                           int32_t pitch, const uint16_t* arow0, int32_t pixels, int32_t w0,
                           int32_t w1);

// Alpha samples above this leave the range where a product with a byte
// stays in 16 bits; they are taken as this value, so that the words
// saturate instead of wrapping.
constexpr int32_t kRgbqPremulAlphaMax = 8191;

// Premultiplying members by processor level. pitched: count rows at
// multiples of the pitch from row0 (alpha rows likewise from arow0), row i
// weighted w[i]; colour words Σ w·P >> 14 and alpha words Σ w·a >> 12, both
// saturated to 16 bits.
using rgbq_premul_copy_fn = void (*)(int16_t* colour, int16_t* alpha, const uint8_t* row,
                                     const uint16_t* arow, int32_t pixels);
using rgbq_premul_pitched_fn = void (*)(int16_t* colour, int16_t* alpha, const uint8_t* row0,
                                        int32_t pitch, const uint16_t* arow0, int32_t apitch,
                                        int32_t pixels, const int32_t* w, int count);
struct rgbq_premul_routines {
  rgbq_premul_copy_fn copy;
  rgbq_premul_pitched_fn pitched;
};
void rgbqPremulInitPlain(rgbq_premul_routines* t);
void rgbqPremulInitSse2(rgbq_premul_routines* t);
void rgbqPremulInit(plat::CpuLevel level, rgbq_premul_routines* t);
// The table picked once at load from plat::cpuLevel().
const rgbq_premul_routines& rgbqPremulRoutines();

// 23 slots; the premultiplying table leaves slot 22 empty.
const map_fetch_table& rgbq_fetch_table();
const map_fetch_table& rgbq_premul_fetch_table();

}  // namespace warp
