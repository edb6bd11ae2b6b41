#pragma once
// Chroma prediction: the bilinear interpolation of H.264 at the chroma
// fraction of a luma motion vector, with every position clamped into the
// plane when a block reaches outside it, so chroma planes need no border.
#include <cstdint>

struct avce_picture_encoder;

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
void mc_chroma_generic(const avce_picture_encoder* pe, int32_t c, uint8_t* dst, int32_t x0,
                       int32_t y0, int32_t w, int32_t h, int32_t list, int32_t ref_idx,
                       const int16_t mv[2]);
