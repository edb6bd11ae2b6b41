#pragma once
// Vertical fetch of packed 10-bit 4:2:2 sources (one 16-bit word a sample)
// into the line buffer. The line words come out on the scale of the YUY2
// fetch (8 times a 10-bit sample is 32 times an 8-bit one), so the output
// groups read either source's line alike.
#include <cstdint>

#include "line_pipeline.h"
#include "plat/cpu.h"

namespace warp {

// Line routines on groups of 4 words (one pixel pair); word counts of 0 or
// less write nothing. Weights 0 to 16384. A word past 4095 saturates the
// copy at 32767, as the sums limit there too.
void w210_line_copy(int16_t* dst, const uint16_t* src, int32_t words, int32_t weight);
void w210_line_sum2(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t w0,
                    int32_t w1);
void w210_line_sum3(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t first,
                    int32_t last, int32_t middle);
void w210_line_sumn(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t first,
                    int32_t last, int32_t middle, int32_t n);

// Premultiplied copy and two-row sum of an even number of pixels: luma
// about 64, chroma about 512 (the pair's chroma by its even pixel's
// alpha), on the line scale; alpha words 4 times the sample. Pitches in
// words and samples; only the low 16 bits of a weight count, signed.
void w210_premul_line_copy(int32_t pixels, int16_t* colour, const uint16_t* row, int16_t* alpha,
                           const uint16_t* arow);
void w210_premul_line_sum2(int16_t* colour, int32_t pixels, const uint16_t* row0, int32_t pitch,
                           int16_t* alpha, const uint16_t* arow0, int32_t apitch, int32_t w0,
                           int32_t w1);

// Members that differ by processor level: the line sums and the
// pitch-stepped filters of 4 to 16 taps (filter[h] has 2h taps, h = 2..8).
// A filter takes a word past 32767 as 32767 and saturates its result.
using w210_filter_fn = void (*)(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words,
                                const int16_t* taps16);
using w210_sum2_fn = void (*)(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words,
                              int32_t w0, int32_t w1);
using w210_sum3_fn = void (*)(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words,
                              int32_t first, int32_t last, int32_t middle);
using w210_sumn_fn = void (*)(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words,
                              int32_t first, int32_t last, int32_t middle, int32_t n);
using w210_premul_copy_fn = void (*)(int32_t pixels, int16_t* colour, const uint16_t* row,
                                     int16_t* alpha, const uint16_t* arow);
using w210_premul_sum2_fn = void (*)(int16_t* colour, int32_t pixels, const uint16_t* row0,
                                     int32_t pitch, int16_t* alpha, const uint16_t* arow0,
                                     int32_t apitch, int32_t w0, int32_t w1);
// Up to 16 weighted rows of colour and alpha, each alpha row beside its
// colour row, summed after premultiplying like the two-row sum.
using w210_premul_rows_fn = void (*)(const uint16_t* const* rows, const uint16_t* const* alpha,
                                     const int32_t* weights, int32_t count, int16_t* colour,
                                     int16_t* alpha_out, int32_t pixels);
struct w210_fetch_routines {
  w210_sum2_fn sum2;
  w210_sum3_fn sum3;
  w210_sumn_fn sumn;
  w210_filter_fn filter[9];  // entries 0 and 1 unused
  w210_premul_copy_fn premul_copy;
  w210_premul_sum2_fn premul_sum2;
  w210_premul_rows_fn premul_rows;  // the pitch-stepped and row-table filters
};
// The plain premultiplying members, which the others fall back on for
// words or alpha outside the range their 32-bit arithmetic holds.
void w210PremulCopyPlain(int32_t pixels, int16_t* colour, const uint16_t* row, int16_t* alpha,
                         const uint16_t* arow);
void w210PremulSum2Plain(int16_t* colour, int32_t pixels, const uint16_t* row0, int32_t pitch,
                         int16_t* alpha, const uint16_t* arow0, int32_t apitch, int32_t w0,
                         int32_t w1);
void w210PremulRowsPlain(const uint16_t* const* rows, const uint16_t* const* alpha,
                         const int32_t* weights, int32_t count, int16_t* colour, int16_t* alpha_out,
                         int32_t pixels);
void w210FetchInitPlain(w210_fetch_routines* t);
void w210FetchInitSse2(w210_fetch_routines* t);
void w210FetchInitAvx2(w210_fetch_routines* t);  // the filters and the two-row sum
void w210PremulInitSse2(w210_fetch_routines* t);
void w210FetchInit(plat::CpuLevel level, w210_fetch_routines* t);
// The table picked once at load from plat::cpuLevel().
const w210_fetch_routines& w210FetchRoutines();

// 22 slots and a null entry: no edge-adaptive member, so the driver takes
// the bilinear slot for those rows.
const map_fetch_table& w210_fetch_table();
const map_fetch_table& w210_premul_fetch_table();

}  // namespace warp
