// The plain members of the transform kernels. The forward row passes keep
// 16-bit values, as the wide members do; for residuals of 8-bit samples no
// value of the row pass leaves that range.
#include <algorithm>

#include "residual/tq_kernels.h"

namespace {

// Scalar forward and inverse integer transforms for 4x4 and 8x8 blocks, each done as a row pass
// followed by a column pass. The forward members turn residuals into coefficients without any
// scaling; the inverse members rebuild a residual, round it by 32 and shift it by 6, then add it
// to the prediction through clip_add. Samples and residuals lie 16 elements apart per row, while
// coefficients are packed with no gap.
uint8_t clip_add(uint8_t pred, int32_t r) {
  // Bounding r first keeps the sum below from overflowing; the final pixel is the same, since
  // anything past 255 either way saturates.
  r = std::clamp(r, -32768, 32767);
  return uint8_t(std::clamp(int32_t(pred) + r, 0, 255));
}

// Sums feed the even outputs, differences the odd ones. Nothing is normalised: eight inputs of 1
// give y[0] = 8 and zeros elsewhere.
void fdct8(const int32_t* x, int32_t* y) {
  const int32_t a0 = x[0] + x[7], a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
  const int32_t a4 = x[0] - x[7], a5 = x[1] - x[6], a6 = x[2] - x[5], a7 = x[3] - x[4];
  const int32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
  const int32_t b4 = a5 + a6 + a4 + (a4 >> 1);
  const int32_t b5 = a4 - a7 - a6 - (a6 >> 1);
  const int32_t b6 = a4 + a7 - a5 - (a5 >> 1);
  const int32_t b7 = a5 - a6 + a7 + (a7 >> 1);
  y[0] = b0 + b1;
  y[4] = b0 - b1;
  y[2] = b2 + (b3 >> 1);
  y[6] = (b2 >> 1) - b3;
  y[1] = b4 + (b7 >> 2);
  y[3] = b5 + (b6 >> 2);
  y[5] = b6 - (b5 >> 2);
  y[7] = (b4 >> 2) - b7;
}

// The halves and quarters are floor shifts, so -3 >> 1 is -2; regrouping the terms can change the
// low bits.
void idct8(const int32_t* d, int32_t* out) {
  const int32_t a0 = d[0] + d[4], a4 = d[0] - d[4];
  const int32_t a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
  const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int32_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int32_t a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int32_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int32_t a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
  const int32_t b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  out[0] = b0 + b7;
  out[1] = b2 + b5;
  out[2] = b4 + b3;
  out[3] = b6 + b1;
  out[4] = b6 - b1;
  out[5] = b4 - b3;
  out[6] = b2 - b5;
  out[7] = b0 - b7;
}

}  // namespace

void tq_fdct4x4_plain(int32_t* out, const int16_t* resid) {
  int16_t m[16];
  for (int i = 0; i < 4; ++i) {
    const int16_t* x = resid + 16 * i;
    const int32_t s03 = x[0] + x[3], d03 = x[0] - x[3], s12 = x[1] + x[2], d12 = x[1] - x[2];
    // A residual of at most 255 in magnitude reaches at most 1530 here (2 * 510 + 510), well
    // inside 16 bits.
    m[4 * i + 0] = int16_t(s03 + s12);
    m[4 * i + 1] = int16_t(2 * d03 + d12);
    m[4 * i + 2] = int16_t(s03 - s12);
    m[4 * i + 3] = int16_t(d03 - 2 * d12);
  }
  for (int j = 0; j < 4; ++j) {
    const int32_t x0 = m[j], x1 = m[4 + j], x2 = m[8 + j], x3 = m[12 + j];
    const int32_t s03 = x0 + x3, d03 = x0 - x3, s12 = x1 + x2, d12 = x1 - x2;
    out[j] = s03 + s12;
    out[4 + j] = 2 * d03 + d12;
    out[8 + j] = s03 - s12;
    out[12 + j] = d03 - 2 * d12;
  }
}

// Overwrites the left eight columns of resid with the row pass, so a caller that still needs the
// residual must copy it first.
void tq_fdct8x8_plain(int32_t* out, int16_t* resid) {
  int32_t x[8], y[8];
  for (int i = 0; i < 8; ++i) {
    int16_t* row = resid + 16 * i;
    for (int k = 0; k < 8; ++k) x[k] = row[k];
    fdct8(x, y);
    for (int k = 0; k < 8; ++k) row[k] = int16_t(y[k]);
  }
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 8; ++k) x[k] = resid[16 * k + j];
    fdct8(x, y);
    for (int k = 0; k < 8; ++k) out[8 * k + j] = y[k];
  }
}

void tq_idct4x4_add_plain(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t) {
  int32_t m[16];
  for (int i = 0; i < 4; ++i) {
    const int32_t* d = coef + 4 * i;
    const int32_t e = d[0] + d[2], f = d[0] - d[2];
    const int32_t g = (d[1] >> 1) - d[3], h = d[1] + (d[3] >> 1);
    m[4 * i + 0] = e + h;
    m[4 * i + 1] = f + g;
    m[4 * i + 2] = f - g;
    m[4 * i + 3] = e - h;
  }
  // The rounding term rides on the first row: the column pass carries it
  // to every output unchanged.
  for (int j = 0; j < 4; ++j) m[j] += 32;
  for (int j = 0; j < 4; ++j) {
    const int32_t d0 = m[j], d1 = m[4 + j], d2 = m[8 + j], d3 = m[12 + j];
    const int32_t e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
    const int32_t r[4] = {e + h, f + g, f - g, e - h};
    // With only coef[0] = 100, each r[i] is 132 and adds 2; with -100 it is -68, and the floor
    // shift gives -2.
    for (int i = 0; i < 4; ++i) dst[16 * i + j] = clip_add(pred[16 * i + j], r[i] >> 6);
  }
}

void tq_idct8x8_add_plain(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t) {
  int32_t m[64], d[8], r[8];
  for (int i = 0; i < 8; ++i) idct8(coef + 8 * i, m + 8 * i);
  // Row 0 enters idct8 as d[0], which is never shifted there; an offset on another row would not
  // spread evenly.
  for (int j = 0; j < 8; ++j) m[j] += 32;
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 8; ++k) d[k] = m[8 * k + j];
    idct8(d, r);
    for (int i = 0; i < 8; ++i) dst[16 * i + j] = clip_add(pred[16 * i + j], r[i] >> 6);
  }
}

// Gives what the full 4x4 inverse gives when coef[0] is the sole nonzero coefficient: dc = 32 adds
// 1, dc = -32 adds 0.
void tq_add_dc4x4_plain(uint8_t* dst, const uint8_t* pred, int32_t dc, int32_t) {
  const int32_t r = (dc + 32) >> 6;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) dst[16 * i + j] = clip_add(pred[16 * i + j], r);
}
