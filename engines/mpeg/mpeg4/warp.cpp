// Global motion compensation: the warp of a sprite trajectory and the
// warped prediction of S-VOP macroblocks.
#include <cstring>

#include "mpeg4/v4d_warp.h"

namespace {

// Rounds a / b to the nearest integer, halves away from zero (b > 0).
int64_t div_round(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

int log2_ceil(int v) {
  int n = 0;
  while ((int64_t(1) << n) < v) ++n;
  return n;
}

void warp_block(uint8_t* dst, int dst_stride, int size, int x, int y, const v4d_warp_form& f,
                const uint8_t* plane, int stride, int w, int h, int a, int rounding) {
  // The positions are affine in the sample position, so their extremes over
  // the block lie at its corners. When every corner's sample and its right
  // and lower neighbours lie in the plane, no clamp acts: the same weights
  // without them.
  bool inside = w >= 2 && h >= 2;
  for (int c = 0; c < 4 && inside; ++c) {
    const int cx = x + (c & 1) * (size - 1), cy = y + (c >> 1) * (size - 1);
    const int64_t px = (f.o[0] + f.dx[0] * cx + f.dy[0] * cy) >> f.shift >> a;
    const int64_t py = (f.o[1] + f.dx[1] * cx + f.dy[1] * cy) >> f.shift >> a;
    inside = px >= 0 && px <= w - 2 && py >= 0 && py <= h - 2;
  }
  if (inside) {
    const int s = 1 << a, bias = s * s / 2 - rounding;
    for (int j = 0; j < size; ++j) {
      int64_t px = f.o[0] + f.dx[0] * x + f.dy[0] * (y + j);
      int64_t py = f.o[1] + f.dx[1] * x + f.dy[1] * (y + j);
      uint8_t* out = dst + intptr_t(j) * dst_stride;
      for (int i = 0; i < size; ++i, px += f.dx[0], py += f.dx[1]) {
        const int64_t qx = px >> f.shift, qy = py >> f.shift;
        const int fx = int(qx & (s - 1)), fy = int(qy & (s - 1));
        const uint8_t* ra = plane + intptr_t(qy >> a) * stride + intptr_t(qx >> a);
        const int top = ra[0] * (s - fx) + ra[1] * fx;
        const int bottom = ra[stride] * (s - fx) + ra[stride + 1] * fx;
        out[i] = uint8_t((top * (s - fy) + bottom * fy + bias) >> (2 * a));
      }
    }
    return;
  }
  for (int j = 0; j < size; ++j) {
    int64_t px = f.o[0] + f.dx[0] * x + f.dy[0] * (y + j);
    int64_t py = f.o[1] + f.dx[1] * x + f.dy[1] * (y + j);
    for (int i = 0; i < size; ++i) {
      dst[intptr_t(j) * dst_stride + i] =
          v4d_warp_sample(plane, stride, w, h, px >> f.shift, py >> f.shift, a, rounding);
      px += f.dx[0];
      py += f.dx[1];
    }
  }
}

}  // namespace

void v4d_warp_setup(v4d_state* st, const v4c_picture* pic) {
  v4d_warp& wp = st->warp;
  const v4c_picture* ref = wp.ref;
  std::memset(&wp, 0, sizeof wp);
  wp.ref = ref;
  const int acc = st->vol.warping_accuracy & 3;
  wp.accuracy = acc + 1;
  const int64_t s = int64_t(2) << acc;
  const int64_t r = 16 / s;
  const int rho = 3 - acc;
  int points = st->vol.warping_points;
  if (points > 3) points = 3;  // global motion stops at the affine warp
  // The coded points are differences: the fourth is relative to the second
  // and third, every point after the first relative to the first.
  int64_t du[4], dv[4];
  for (int k = 0; k < 4; ++k) du[k] = pic->warp_du[k], dv[k] = pic->warp_dv[k];
  du[3] += du[1] + du[2];
  dv[3] += dv[1] + dv[2];
  for (int k = 1; k < 4; ++k) du[k] += du[0], dv[k] += dv[0];
  const int64_t W = pic->width, H = pic->height;
  // The sprite positions of the VOP's corners, in 1/s units.
  const int64_t i0 = s / 2 * du[0], j0 = s / 2 * dv[0];
  const int64_t i1 = s / 2 * (2 * W + du[1]), j1 = s / 2 * dv[1];
  const int64_t i2 = s / 2 * du[2], j2 = s / 2 * (2 * H + dv[2]);
  v4d_warp_form& l = wp.luma;
  v4d_warp_form& c = wp.chroma;
  if (points <= 1 || W <= 0 || H <= 0) {
    // A translation (zero without points).
    const int64_t ox = points ? i0 : 0, oy = points ? j0 : 0;
    l.o[0] = ox, l.o[1] = oy;
    l.dx[0] = s, l.dy[1] = s;
    c.o[0] = (ox >> 1) | (ox & 1), c.o[1] = (oy >> 1) | (oy & 1);
    c.dx[0] = s, c.dy[1] = s;
    return;
  }
  const int alpha = log2_ceil(int(W)), beta = log2_ceil(int(H));
  const int64_t Wp = int64_t(1) << alpha, Hp = int64_t(1) << beta;
  // The virtual points at W' and H', in 1/16 units.
  const int64_t i1v = 16 * Wp + div_round((W - Wp) * (r * i0) + Wp * (r * i1 - 16 * W), W);
  const int64_t j1v = div_round((W - Wp) * (r * j0) + Wp * (r * j1), W);
  const int64_t i2v = div_round((H - Hp) * (r * i0) + Hp * (r * i2), H);
  const int64_t j2v = 16 * Hp + div_round((H - Hp) * (r * j0) + Hp * (r * j2 - 16 * H), H);
  if (points == 2) {
    const int sh = alpha + rho;
    const int64_t X = i1v - r * i0, Y = r * j0 - j1v, Z = j1v - r * j0;
    l.shift = sh;
    l.o[0] = (i0 << sh) + ((int64_t(1) << sh) >> 1);
    l.o[1] = (j0 << sh) + ((int64_t(1) << sh) >> 1);
    l.dx[0] = X, l.dy[0] = Y, l.dx[1] = Z, l.dy[1] = X;
    // Chrominance samples lie between the luminance ones.
    c.shift = sh + 2;
    c.o[0] = X + Y + 2 * Wp * r * i0 - 16 * Wp + (int64_t(1) << (sh + 1));
    c.o[1] = Z + X + 2 * Wp * r * j0 - 16 * Wp + (int64_t(1) << (sh + 1));
    c.dx[0] = 4 * X, c.dy[0] = 4 * Y, c.dx[1] = 4 * Z, c.dy[1] = 4 * X;
    return;
  }
  const int sh = alpha + beta + rho;
  const int64_t A = (i1v - r * i0) * Hp, B = (i2v - r * i0) * Wp;
  const int64_t C = (j1v - r * j0) * Hp, D = (j2v - r * j0) * Wp;
  l.shift = sh;
  l.o[0] = (i0 << sh) + ((int64_t(1) << sh) >> 1);
  l.o[1] = (j0 << sh) + ((int64_t(1) << sh) >> 1);
  l.dx[0] = A, l.dy[0] = B, l.dx[1] = C, l.dy[1] = D;
  c.shift = sh + 2;
  c.o[0] = A + B + 2 * Wp * Hp * r * i0 - 16 * Wp * Hp + (int64_t(1) << (sh + 1));
  c.o[1] = C + D + 2 * Wp * Hp * r * j0 - 16 * Wp * Hp + (int64_t(1) << (sh + 1));
  c.dx[0] = 4 * A, c.dy[0] = 4 * B, c.dx[1] = 4 * C, c.dy[1] = 4 * D;
}

v4d_mv v4d_gmc_vector(const v4d_state* st, const v4c_picture* pic, int mb) {
  const v4d_warp_form& f = st->warp.luma;
  const int x = (mb % pic->mb_cols) * 16, y = (mb / pic->mb_cols) * 16;
  const int64_t s = int64_t(1) << st->warp.accuracy;
  int64_t sum[2] = {0, 0};
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) {
      sum[0] += ((f.o[0] + f.dx[0] * (x + i) + f.dy[0] * (y + j)) >> f.shift) - s * (x + i);
      sum[1] += ((f.o[1] + f.dx[1] * (x + i) + f.dy[1] * (y + j)) >> f.shift) - s * (y + j);
    }
  // 256 samples, then 1/s units into half (or quarter) samples.
  const int qpel = st->vol.quarter_sample ? 1 : 0;
  const int64_t unit = (int64_t(128) << st->warp.accuracy) >> qpel;
  const int64_t hi = (int64_t(16) << pic->fcode_forward) - 1,
                lo = -(int64_t(16) << pic->fcode_forward);
  v4d_mv v;
  v.x = int(v4d_clamp64(div_round(sum[0], unit), lo, hi));
  v.y = int(v4d_clamp64(div_round(sum[1], unit), lo, hi));
  return v;
}

void v4d_gmc_macroblock(const v4d_state* st, v4c_picture* pic, int mb, const v4c_picture* ref) {
  if (!ref->y || !pic->y) return;
  const int col = mb % pic->mb_cols, row = mb / pic->mb_cols;
  const int a = st->warp.accuracy, rnd = pic->rounding_type;
  uint8_t* y = pic->y + intptr_t(row) * 16 * pic->luma_stride + col * 16;
  warp_block(y, pic->luma_stride, 16, col * 16, row * 16, st->warp.luma, ref->y, ref->luma_stride,
             ref->width, ref->height, a, rnd);
  const int cw = ref->width >> 1 ? ref->width >> 1 : 1,
            ch = ref->height >> 1 ? ref->height >> 1 : 1;
  const intptr_t c_at = intptr_t(row) * 8 * pic->chroma_stride + col * 8;
  warp_block(pic->cb + c_at, pic->chroma_stride, 8, col * 8, row * 8, st->warp.chroma, ref->cb,
             ref->chroma_stride, cw, ch, a, rnd);
  warp_block(pic->cr + c_at, pic->chroma_stride, 8, col * 8, row * 8, st->warp.chroma, ref->cr,
             ref->chroma_stride, cw, ch, a, rnd);
}
