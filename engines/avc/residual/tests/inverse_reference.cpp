/*
 * Computes H.264 scaling and inverse transforms in plain 64-bit arithmetic, as reference values
 * for tests. Levels in raster order go through ref_scale4x4 or ref_scale8x8, whose output feeds
 * ref_idct4x4 or ref_idct8x8; these add the rounded residual to a prediction and clip to 8 bits.
 * DC levels coded apart pass first through ref_luma_dc or a ref_chroma_dc function, and each
 * result then belongs in position 0 of its block, with dc_from_outside set. The scan tables give
 * the position of each coefficient in coding order.
 */
#include "inverse_reference.h"

#include <algorithm>

namespace avce_test {

// Factor for row i and column j at m = QP % 6, so m must be 0 to 5. Positions fall into three
// classes: both indices even, both odd, or mixed.
int norm_adjust4(int m, int i, int j) {
  static const int v[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                              {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
  if (i % 2 == 0 && j % 2 == 0) return v[m][0];
  if (i % 2 == 1 && j % 2 == 1) return v[m][1];
  return v[m][2];
}

int norm_adjust8(int m, int i, int j) {
  static const int v[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                              {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                              {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
  if (i % 4 == 0 && j % 4 == 0) return v[m][0];
  if (i % 2 == 1 && j % 2 == 1) return v[m][1];
  if (i % 4 == 2 && j % 4 == 2) return v[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return v[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return v[m][4];
  // What is left pairs an odd index with one that is 2 modulo 4, such as (2, 1).
  return v[m][5];
}

void ref_scale4x4(int64_t* d, const int32_t* c, const uint8_t* w, int qp, bool dc_from_outside) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int p = 4 * i + j;
      if (p == 0 && dc_from_outside) {
        // c[0] is taken as already scaled by one of the DC functions; scaling it again would apply
        // the factor twice.
        d[0] = c[0];
        continue;
      }
      const int64_t level_scale = int64_t(w[p]) * norm_adjust4(qp % 6, i, j);
      // A weight of 16 stands for 1, hence the shift by 4, which QP / 6 works off. Level 1 at QP 0
      // and weight 16 gives (160 + 8) >> 4 = 10. From QP 24 no right shift is left, and the
      // rounding term would need a negative shift.
      if (qp >= 24)
        d[p] = (c[p] * level_scale) << (qp / 6 - 4);
      else
        d[p] = (c[p] * level_scale + (int64_t(1) << (3 - qp / 6))) >> (4 - qp / 6);
    }
}

void ref_scale8x8(int64_t* d, const int32_t* c, const uint8_t* w, int qp) {
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const int p = 8 * i + j;
      const int64_t level_scale = int64_t(w[p]) * norm_adjust8(qp % 6, i, j);
      // The 8x8 form shifts by 6, so the branch changes at QP 36 instead of 24.
      if (qp >= 36)
        d[p] = (c[p] * level_scale) << (qp / 6 - 6);
      else
        d[p] = (c[p] * level_scale + (int64_t(1) << (5 - qp / 6))) >> (6 - qp / 6);
    }
}

namespace {

// f = A x c x B for small integer matrices.
void mat_mul(int64_t* out, const int* a, int ar, int ac, const int64_t* b, int bc) {
  // out is ar by bc and must not overlap b, which is read again for each row.
  for (int i = 0; i < ar; ++i)
    for (int j = 0; j < bc; ++j) {
      int64_t s = 0;
      for (int k = 0; k < ac; ++k) s += a[ac * i + k] * b[bc * k + j];
      out[bc * i + j] = s;
    }
}

void mat_mul_right(int64_t* out, const int64_t* a, int ar, int ac, const int* b, int bc) {
  for (int i = 0; i < ar; ++i)
    for (int j = 0; j < bc; ++j) {
      int64_t s = 0;
      for (int k = 0; k < ac; ++k) s += a[ac * i + k] * b[bc * k + j];
      out[bc * i + j] = s;
    }
}

// Both matrices are symmetric, so the same one serves on the left and on the right without
// transposing.
const int H4[16] = {1, 1, 1, 1, 1, 1, -1, -1, 1, -1, -1, 1, 1, -1, 1, -1};
const int H2[4] = {1, 1, 1, -1};

}  // namespace

void ref_luma_dc(int64_t* dcy, const int32_t* c, int w0, int qp) {
  int64_t cm[16], t[16], f[16];
  for (int i = 0; i < 16; ++i) cm[i] = c[i];
  mat_mul(t, H4, 4, 4, cm, 4);
  mat_mul_right(f, t, 4, 4, H4, 4);
  // One factor, that of position (0, 0), serves all 16 values. A lone first level of 1 at QP 0 and
  // weight 16 gives (160 + 32) >> 6 = 3 in each.
  const int64_t ls = int64_t(w0) * norm_adjust4(qp % 6, 0, 0);
  for (int i = 0; i < 16; ++i) {
    if (qp >= 36)
      dcy[i] = (f[i] * ls) << (qp / 6 - 6);
    else
      dcy[i] = (f[i] * ls + (int64_t(1) << (5 - qp / 6))) >> (6 - qp / 6);
  }
}

void ref_chroma_dc420(int64_t* dcc, const int32_t* c, int w0, int qp) {
  int64_t cm[4], t[4], f[4];
  for (int i = 0; i < 4; ++i) cm[i] = c[i];
  mat_mul(t, H2, 2, 2, cm, 2);
  mat_mul_right(f, t, 2, 2, H2, 2);
  const int64_t ls = int64_t(w0) * norm_adjust4(qp % 6, 0, 0);
  // The left shift comes first and the right shift floors with no rounding term: 160 >> 5 = 5 at
  // QP 0.
  for (int i = 0; i < 4; ++i) dcc[i] = ((f[i] * ls) << (qp / 6)) >> 5;
}

void ref_chroma_dc422(int64_t* dcc, const int32_t* c, int w0, int qp) {
  int64_t cm[8], t[8], f[8];
  for (int i = 0; i < 8; ++i) cm[i] = c[i];
  mat_mul(t, H4, 4, 4, cm, 2);
  mat_mul_right(f, t, 4, 2, H2, 2);
  // DC in 4:2:2 is scaled at QP + 3, and the remainder, the shift and the limit of 36 all follow
  // this raised value.
  const int qp_dc = qp + 3;
  const int64_t ls = int64_t(w0) * norm_adjust4(qp_dc % 6, 0, 0);
  for (int i = 0; i < 8; ++i) {
    if (qp_dc >= 36)
      dcc[i] = (f[i] * ls) << (qp_dc / 6 - 6);
    else
      dcc[i] = (f[i] * ls + (int64_t(1) << (5 - qp_dc / 6))) >> (6 - qp_dc / 6);
  }
}

void ref_idct4x4(uint8_t* out, const uint8_t* pred, const int64_t* d) {
  int64_t f[16], g[16];
  // Rows go first, then columns. The halvings floor, so swapping the passes could change a result
  // by a rounding step.
  for (int i = 0; i < 4; ++i) {
    const int64_t* r = d + 4 * i;
    const int64_t e = r[0] + r[2], ff = r[0] - r[2];
    const int64_t gg = (r[1] >> 1) - r[3], h = r[1] + (r[3] >> 1);
    f[4 * i + 0] = e + h;
    f[4 * i + 1] = ff + gg;
    f[4 * i + 2] = ff - gg;
    f[4 * i + 3] = e - h;
  }
  for (int j = 0; j < 4; ++j) {
    const int64_t e = f[j] + f[8 + j], ff = f[j] - f[8 + j];
    const int64_t gg = (f[4 + j] >> 1) - f[12 + j], h = f[4 + j] + (f[12 + j] >> 1);
    g[j] = e + h;
    g[4 + j] = ff + gg;
    g[8 + j] = ff - gg;
    g[12 + j] = e - h;
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int64_t r = (g[4 * i + j] + 32) >> 6;
      out[16 * i + j] = uint8_t(std::clamp<int64_t>(pred[16 * i + j] + r, 0, 255));
    }
}

namespace {

void idct8_1d(const int64_t* d, int64_t* o) {
  const int64_t a0 = d[0] + d[4], a4 = d[0] - d[4];
  const int64_t a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
  const int64_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int64_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int64_t a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int64_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int64_t a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int64_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
  const int64_t b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  // Outputs k and 7 - k are the sum and the difference of one even and one odd term. A lone DC of
  // 64 gives 64 in all eight.
  o[0] = b0 + b7;
  o[1] = b2 + b5;
  o[2] = b4 + b3;
  o[3] = b6 + b1;
  o[4] = b6 - b1;
  o[5] = b4 - b3;
  o[6] = b2 - b5;
  o[7] = b0 - b7;
}

}  // namespace

void ref_idct8x8(uint8_t* out, const uint8_t* pred, const int64_t* d) {
  int64_t f[64], col[8], res[8];
  for (int i = 0; i < 8; ++i) idct8_1d(d + 8 * i, f + 8 * i);
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) col[i] = f[8 * i + j];
    idct8_1d(col, res);
    for (int i = 0; i < 8; ++i) {
      const int64_t r = (res[i] + 32) >> 6;
      out[16 * i + j] = uint8_t(std::clamp<int64_t>(pred[16 * i + j] + r, 0, 255));
    }
  }
}

// Each pair is column, then row: entry 1, {1, 0}, is raster position 4 x 0 + 1 = 1.
const int ref_zigzag4[16][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
                                {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3}};
// The field order favours going down a column: entry 1 is {0, 1}, raster position 4.
const int ref_field4[16][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3},
                               {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
const int ref_zigzag8[64][2] = {
    {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {1, 2}, {0, 3}, {0, 4},
    {1, 3}, {2, 2}, {3, 1}, {4, 0}, {5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}, {0, 6},
    {1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 0}, {7, 0}, {6, 1}, {5, 2}, {4, 3}, {3, 4},
    {2, 5}, {1, 6}, {0, 7}, {1, 7}, {2, 6}, {3, 5}, {4, 4}, {5, 3}, {6, 2}, {7, 1}, {7, 2},
    {6, 3}, {5, 4}, {4, 5}, {3, 6}, {2, 7}, {3, 7}, {4, 6}, {5, 5}, {6, 4}, {7, 3}, {7, 4},
    {6, 5}, {5, 6}, {4, 7}, {5, 7}, {6, 6}, {7, 5}, {7, 6}, {6, 7}, {7, 7}};
const int ref_field8[64][2] = {
    {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {0, 3}, {0, 4}, {1, 2}, {2, 0}, {1, 3}, {0, 5},
    {0, 6}, {0, 7}, {1, 4}, {2, 1}, {3, 0}, {2, 2}, {1, 5}, {1, 6}, {1, 7}, {2, 3}, {3, 1},
    {4, 0}, {3, 2}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {3, 3}, {4, 1}, {5, 0}, {4, 2}, {3, 4},
    {3, 5}, {3, 6}, {3, 7}, {4, 3}, {5, 1}, {6, 0}, {5, 2}, {4, 4}, {4, 5}, {4, 6}, {4, 7},
    {5, 3}, {6, 1}, {6, 2}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {6, 3}, {7, 0}, {7, 1}, {6, 4},
    {6, 5}, {6, 6}, {6, 7}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 7}};

}  // namespace avce_test
