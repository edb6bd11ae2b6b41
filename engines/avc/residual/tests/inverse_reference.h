#pragma once
// A decoder's side of residual reconstruction for tests, written one line
// per equation of the standard's scaling and transform processes, sharing
// nothing with the engine but its constants' meaning: the level scales are
// built here from the norm values and the weights, the transforms from
// their equations, and 64-bit arithmetic is used throughout.
#include <cstdint>

namespace avce_test {

// The standard's v tables (normAdjust by position class).
int norm_adjust4(int m, int i, int j);
int norm_adjust8(int m, int i, int j);

// Scaled coefficients d from levels c (raster), weights w (raster), qP.
void ref_scale4x4(int64_t* d, const int32_t* c, const uint8_t* w, int qp, bool dc_from_outside);
void ref_scale8x8(int64_t* d, const int32_t* c, const uint8_t* w, int qp);
// The intra 16x16 luma DC: levels c[4][4] -> dcY (w[0] is the DC weight).
void ref_luma_dc(int64_t* dcy, const int32_t* c, int w0, int qp);
// Chroma DC of 4:2:0 (2x2) and 4:2:2 (four rows of two), qP = QP'c.
void ref_chroma_dc420(int64_t* dcc, const int32_t* c, int w0, int qp);
void ref_chroma_dc422(int64_t* dcc, const int32_t* c, int w0, int qp);
// Residual reconstruction and the picture samples: u = Clip1(pred + r).
void ref_idct4x4(uint8_t* out, const uint8_t* pred, const int64_t* d);
void ref_idct8x8(uint8_t* out, const uint8_t* pred, const int64_t* d);

// The standard's scans as (column, row) pairs, scan index order.
extern const int ref_zigzag4[16][2];
extern const int ref_field4[16][2];
extern const int ref_zigzag8[64][2];
extern const int ref_field8[64][2];

}  // namespace avce_test
