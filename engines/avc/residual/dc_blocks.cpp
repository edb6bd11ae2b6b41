// DC blocks of intra 16x16 luma and of chroma: transforms and quantiser.
#include "residual/dc_blocks.h"

#include "residual/tq_kernels.h"

namespace {

// One four-point Hadamard: rows of H are (1, 1, 1, 1), (1, 1, -1, -1),
// (1, -1, -1, 1), (1, -1, 1, -1).
void hadamard4(int32_t* y, int32_t x0, int32_t x1, int32_t x2, int32_t x3) {
  const int32_t s01 = x0 + x1, d01 = x0 - x1, s23 = x2 + x3, d23 = x2 - x3;
  y[0] = s01 + s23;
  y[1] = s01 - s23;
  y[2] = d01 - d23;
  y[3] = d01 + d23;
}

// Transforms the rows into m, then the columns of m into f. All of c is read before f is written,
// so both may be the same array.
void hadamard4x4(int32_t* f, const int32_t* c) {
  int32_t m[16], y[4];
  for (int i = 0; i < 4; ++i)
    hadamard4(m + 4 * i, c[4 * i], c[4 * i + 1], c[4 * i + 2], c[4 * i + 3]);
  for (int j = 0; j < 4; ++j) {
    hadamard4(y, m[j], m[4 + j], m[8 + j], m[12 + j]);
    for (int i = 0; i < 4; ++i) f[4 * i + j] = y[i];
  }
}

}  // namespace

void tq_dc4x4_forward(int32_t* f, const int32_t* c) {
  hadamard4x4(f, c);
  // The shift rounds down, so -3 becomes -2, not -1.
  for (int i = 0; i < 16; ++i) f[i] >>= 1;
}

void tq_dc4x4_inverse(int32_t* f, const int32_t* c) { hadamard4x4(f, c); }

// Applied twice it returns four times its input: {5, 1, 1, 1} gives {8, 4, 4, 4}, then {20, 4, 4,
// 4}.
void tq_dc2x2(int32_t* f, const int32_t* c) {
  const int32_t s0 = c[0] + c[1], d0 = c[0] - c[1], s1 = c[2] + c[3], d1 = c[2] - c[3];
  f[0] = s0 + s1;
  f[1] = d0 + d1;
  f[2] = s0 - s1;
  f[3] = d0 - d1;
}

void tq_dc2x4(int32_t* f, const int32_t* c) {
  int32_t s[4], d[4], ys[4], yd[4];
  for (int i = 0; i < 4; ++i) {
    s[i] = c[2 * i] + c[2 * i + 1];
    d[i] = c[2 * i] - c[2 * i + 1];
  }
  // The sums and differences of the four rows are the two columns left to transform.
  hadamard4(ys, s[0], s[1], s[2], s[3]);
  hadamard4(yd, d[0], d[1], d[2], d[3]);
  for (int i = 0; i < 4; ++i) {
    f[2 * i] = ys[i];
    f[2 * i + 1] = yd[i];
  }
}

// Also the fallback of the SSE2 member for factors, rounding or shifts outside its range, so the
// two must agree.
uint32_t tq_dc4x4_quant_plain(int32_t* level, const int32_t* quarter_dc, int32_t q, int32_t round,
                              int32_t shift, int32_t limit) {
  int32_t c[16], f[16];
  // Input comes grouped by 8x8 block, the transform wants raster order: quarter_dc[2] goes to c[4]
  // and quarter_dc[4] to c[2].
  for (int b8 = 0; b8 < 4; ++b8)
    for (int b = 0; b < 4; ++b)
      c[4 * (2 * (b8 / 2) + b / 2) + 2 * (b8 % 2) + b % 2] = quarter_dc[4 * b8 + b];
  tq_dc4x4_forward(f, c);
  int32_t any = 0;
  // OR-ing signed levels cannot cancel them as a sum would: 1 and -1 leave any nonzero.
  for (int i = 0; i < 16; ++i) any |= level[i] = tq_quant_dc(f[i], q, round, shift, limit);
  return any != 0;
}

// Unlike the 4x4 case, the coefficients reach the quantiser without being halved.
uint32_t tq_dc2x2_quant_plain(int32_t* level, const int32_t* dc, int32_t q, int32_t round,
                              int32_t shift, int32_t limit) {
  int32_t f[4];
  tq_dc2x2(f, dc);
  int32_t any = 0;
  for (int i = 0; i < 4; ++i) any |= level[i] = tq_quant_dc(f[i], q, round, shift, limit);
  return any != 0;
}
