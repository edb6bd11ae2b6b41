#pragma once
// Chroma prediction: the bilinear interpolation of H.264 at the chroma
// fraction of a luma motion vector, with every position clamped into the
// plane when a block reaches outside it, so chroma planes need no border.
#include <cstdint>

#include "motion/mc_kernels.h"

struct avce_picture_encoder;
struct avce_ref_picture;

// A chroma plane of a reference.
struct avce_mc_chroma_plane {
  const uint8_t* data;
  int32_t stride, width, height;
};

// The w x h block whose sample (i, j) interpolates at integer position
// ((cx >> sx) + x0 + i, (cy >> sy) + y0 + j) with fractions cx, cy mod
// 2^sx, 2^sy, into dst + 16 y0 + x0. `kernels` routes widths 4 and 8 of
// 4:2:0 (sx = sy = 3) through the kernel table.
void mc_chroma_interpolate(uint8_t* dst, const avce_mc_chroma_plane& p, int32_t cx, int32_t cy,
                           int32_t sx, int32_t sy, int32_t x0, int32_t y0, int32_t w, int32_t h,
                           bool kernels);

// The macroblock's block of component c (0 Cb, 1 Cr) from reference
// ref_idx of list `list` with luma vector mv, at (x0, y0) of the macroblock
// in chroma samples: 4:2:0 with the field offset of the reference, and the
// other formats.
void mc_chroma_420(const avce_picture_encoder* pe, int32_t c, uint8_t* dst, int32_t x0, int32_t y0,
                   int32_t w, int32_t h, int32_t list, int32_t ref_idx, const int16_t mv[2]);
// Both components of mc_chroma_420 at once (Cb into dst[0], Cr into
// dst[1]), the position, fractions and kernels worked out once.
void mc_chroma_420_pair(const avce_picture_encoder* pe, uint8_t* const dst[2], int32_t x0,
                        int32_t y0, int32_t w, int32_t h, int32_t list, int32_t ref_idx,
                        const int16_t mv[2]);
// Where the 8-wide 4:2:0 block of mc_chroma_420_pair (h rows at (x0, y0))
// lies inside both component planes with the ninth column and row that
// chroma_2d8 reads at any fraction: its sources and weights for
// chroma_bi8_pair, the lines of the blocks that follow along the row asked
// for as mc_chroma_420_pair asks for them. False elsewhere, where the
// block takes mc_chroma_420_pair's clamped copy.
bool mc_chroma_420_source(const avce_picture_encoder* pe, int32_t x0, int32_t y0, int32_t h,
                          int32_t list, int32_t ref_idx, const int16_t mv[2],
                          avce_chroma_source* s);
void mc_chroma_generic(const avce_picture_encoder* pe, int32_t c, uint8_t* dst, int32_t x0,
                       int32_t y0, int32_t w, int32_t h, int32_t list, int32_t ref_idx,
                       const int16_t mv[2]);

// Asks the second-level cache for the lines of both 4:2:0 components that
// the macroblock's 8x8 chroma block of reference r at eighth-sample
// position (cx, cy) reads: 9 rows of 9 samples each. Nothing where the
// block reaches outside the planes. No effect on any result.
void mc_prefetch_chroma_8x8(const avce_ref_picture* r, int32_t cx, int32_t cy);
