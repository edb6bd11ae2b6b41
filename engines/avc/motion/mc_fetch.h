#pragma once
// Luma blocks at quarter-sample positions of a reference, made from its
// phase planes (whole samples and the three half-sample planes) by a copy
// or one rounding average per sample, never a filter. Positions are the
// absolute quarter-sample position of the block's top-left sample; a
// block far outside the picture is moved to the border, where every
// sample repeats the edge, so any position is safe. Destinations have rows
// 16 bytes apart.
#include <cstdint>

#include "motion/match_kernels.h"

struct avce_ref_picture;
struct avce_plane_set;

// The phase planes of a reference, with its luma size in samples. The
// planes must repeat the edge over at least 8 samples on every side.
struct avce_mc_luma {
  avce_subpel_planes sp;
  int32_t width, height;
};
avce_mc_luma mc_luma_of_store(const avce_ref_picture* r);
avce_mc_luma mc_luma_of_source(const avce_plane_set* s);

void mc_fetch_4x4(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y);
void mc_fetch_8x4(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y);
void mc_fetch_4x8(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y);
void mc_fetch_8x8(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y);
void mc_fetch_16x8(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y);
void mc_fetch_8x16(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y);
void mc_fetch_16x16(uint8_t* dst, const avce_mc_luma& p, int32_t x, int32_t y);

// Whether an n x n block (8 or 16) at (x, y) (quarter samples) is read
// straight from the planes, not moved in part to the border.
inline bool mc_direct_block(const avce_mc_luma& p, int32_t n, int32_t x, int32_t y) {
  const int32_t reach = n == 16 ? 32 : 0;
  return x >= -32 && x <= 4 * p.width - reach && y >= -32 && y <= 4 * p.height - reach;
}

// Where mc_fetch_8x8 (n 8) or mc_fetch_16x16 (n 16) reads the block at
// (x, y) straight from the planes: the two sources whose rounding mean it
// is (one source given twice at whole- and half-sample positions), at the
// planes' stride. False where the fetch moves parts of it to the border.
bool mc_direct_sources(const avce_mc_luma& p, int32_t n, int32_t x, int32_t y, const uint8_t** a,
                       const uint8_t** b);

// Asks the second-level cache for the four phase planes of reference r
// over the rows of the macroblock at luma sample (px, py) and 4 rows above
// and below, in the 64 columns from 128 past its group of four macroblocks
// (px rounded down to 64), where the macroblocks 4 to 11 after it read
// (with vectors of a few samples): each of the four asks for a quarter of
// the rows. The row's last 8 macroblocks also ask for the first 128 columns
// of the next macroblock row. No effect on any result.
void mc_prefetch_ahead(const avce_ref_picture* r, int32_t px, int32_t py);

// Asks the second-level cache for the lines that mc_fetch_16x16 of the
// block at (x, y) (quarter samples) reads from reference r: its one or two
// source planes over its 16 rows, both lines of a row that crosses one. A
// macroblock asks for the block of one a few places ahead, whose stored
// position says exactly what it reads, which the window of
// mc_prefetch_ahead covers only in part (a vector reaching a row or two
// past it). Nothing where the fetch would move the block to the border.
// With `soon` the lines are asked for the first level (prefetcht0), for a
// block read a macroblock or two later. No effect on any result.
void mc_prefetch_block_16x16(const avce_ref_picture* r, int32_t x, int32_t y, bool soon = false);

// From a reconstructed reference (its half-sample planes made).
void mc_fetch_luma_4x4(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y);
void mc_fetch_luma_8x4(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y);
void mc_fetch_luma_4x8(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y);
void mc_fetch_luma_8x8(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y);
void mc_fetch_luma_16x8(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y);
void mc_fetch_luma_8x16(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y);
void mc_fetch_luma_16x16(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y);

// Whether mc_prefetch_ahead of a macroblock row's macroblocks so far has
// asked for the lines that the macroblocks after this one read along the
// row with vector mv: at most 4 rows up or down, less than 64 samples to
// the right.
inline bool mc_ahead_covers(const int16_t mv[2]) {
  return mv[1] >= -16 && mv[1] <= 16 && mv[0] < 256;
}

// mc_fetch_luma_16x16 returning the SAD of src (a 16-stride block) against
// the fetched block, measured as the block is made where the fetch is one
// average. With `asked` (mc_ahead_covers of the block's vector, the
// reference read ahead) the fetch asks for no lines along the row itself.
int32_t mc_fetch_sad_16x16(uint8_t* dst, const avce_ref_picture* r, int32_t x, int32_t y,
                           const uint8_t* src, bool asked);

// From a reference's source picture (its half-sample planes made).
void mc_fetch_source_4x4(uint8_t* dst, const avce_plane_set* s, int32_t x, int32_t y);
void mc_fetch_source_8x4(uint8_t* dst, const avce_plane_set* s, int32_t x, int32_t y);
void mc_fetch_source_4x8(uint8_t* dst, const avce_plane_set* s, int32_t x, int32_t y);
void mc_fetch_source_8x8(uint8_t* dst, const avce_plane_set* s, int32_t x, int32_t y);
void mc_fetch_source_16x8(uint8_t* dst, const avce_plane_set* s, int32_t x, int32_t y);
void mc_fetch_source_8x16(uint8_t* dst, const avce_plane_set* s, int32_t x, int32_t y);
void mc_fetch_source_16x16(uint8_t* dst, const avce_plane_set* s, int32_t x, int32_t y);
