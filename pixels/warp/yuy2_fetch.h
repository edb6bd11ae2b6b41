#pragma once
// Vertical fetch of packed 8-bit 4:2:2 sources into the line buffer: the
// shared line routines, the two YUY2 fetch tables, and the routine table of
// the pitch-stepped members that have SIMD forms.
#include <cstdint>

#include "line_pipeline.h"
#include "plat/cpu.h"

namespace warp {

// The line routines work on groups of 4 bytes and write one word a byte.
// Weights: only the low 16 bits count, as a signed number.
void fetch_line_copy(int16_t* dst, const uint8_t* row0, int32_t bytes, int32_t weight);
void fetch_line_sum2(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t w0,
                     int32_t w1);
void fetch_line_sum3(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t first,
                     int32_t last, int32_t middle);
void fetch_line_sumn(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t first,
                     int32_t last, int32_t middle, int32_t n);

// Edge-adaptive interpolation of byte pairs on the rows -2 to +3 around
// row: the first byte of a pair by the edge rule (the luma of a YUY2
// pixel), the second linearly between rows 0 and +1. phase: 0 to 15.
void fetch_line_edge_adaptive(int16_t* dst, const uint8_t* row, int32_t pitch, int32_t pairs,
                              int32_t phase);

// Premultiplied copy and two-row sum (alpha rows: 16-bit samples, pitch in
// samples).
void premul_line_copy(int16_t* colour, int16_t* alpha, const uint8_t* row, const uint16_t* arow,
                      int32_t pixels);
void premul_line_sum2(const uint8_t* row0, int16_t* alpha, int16_t* colour, int32_t pitch,
                      const uint16_t* arow0, int32_t apitch, int32_t pixels, int32_t w0,
                      int32_t w1);

// Members that differ by processor level: the two-row sum behind the
// bilinear and two-tap slots, and the pitch-stepped filters of 4 to 16
// taps (filter[h] has 2h taps, h = 2..8; entries 0 and 1 unused).
using fetch_filter_fn = void (*)(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes,
                                 const int16_t* taps16);
using fetch_sum2_fn = void (*)(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes,
                               int32_t w0, int32_t w1);
// One row times one tap (saturated like the filters): what a filter comes
// to at a phase whose row is a single tap.
using fetch_scale_fn = void (*)(int16_t* dst, const uint8_t* row, int32_t bytes, int16_t tap);
// The area sums of three and of n + 2 rows (fetch_line_sum3, _sumn).
using fetch_sum3_fn = void (*)(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes,
                               int32_t first, int32_t last, int32_t middle);
using fetch_sumn_fn = void (*)(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes,
                               int32_t first, int32_t last, int32_t middle, int32_t n);
// Rows given by pointer times taps, storing the low 16 bits of each sum
// shifted (the row-table filters of the first and last rows).
using fetch_rows_fn = void (*)(int16_t* dst, const uint8_t* const* rows, const int16_t* taps,
                               int count, int32_t bytes);
struct fetch_routines {
  fetch_rows_fn rows;
  fetch_sum2_fn sum2;
  fetch_filter_fn filter[9];
  fetch_scale_fn scale;
  fetch_sum3_fn sum3;
  fetch_sumn_fn sumn;
};
void fetchInitPlain(fetch_routines* t);
void fetchInitSse2(fetch_routines* t);
void fetchInitAvx2(fetch_routines* t);  // the filters and the two-row sum
void fetchInit(plat::CpuLevel level, fetch_routines* t);
// The table picked once at load from plat::cpuLevel().
const fetch_routines& fetchRoutines();

// The extension slots 0 and 1: they work on line words only, so every
// 4:2:2 source table shares them. The premultiplying pair also repeats the
// alpha word.
void yuy2_fetch_left_pad(const map_line_context* c, const map_segment* s);
void yuy2_fetch_right_pad(const map_line_context* c, const map_segment* s);
void yuy2_premul_left_pad(const map_line_context* c, const map_segment* s);
void yuy2_premul_right_pad(const map_line_context* c, const map_segment* s);

// The YUY2 tables (23 slots; the premultiplying one leaves slot 22 empty).
const map_fetch_table& yuy2_fetch_table();
const map_fetch_table& yuy2_premul_fetch_table();

}  // namespace warp
