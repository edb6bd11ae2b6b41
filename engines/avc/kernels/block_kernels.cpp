// The plain block kernels.
#include "kernels/block_kernels.h"

#include <cstdlib>
#include <cstring>

namespace {

// Copies, subtracts and compares small sample blocks, and hands the routines out through a table
// of function pointers. Every block, whether samples, differences or coefficients, lies in rows 16
// elements apart whatever its own width, so a smaller block can be addressed in place inside a
// 16x16 one. The costs come as absolute sums, squared sums and sums of Hadamard magnitudes; none
// of the transforms is normalised.
template <int W, int H>
void copy_blk(uint8_t* dst, const uint8_t* src) {
  for (int y = 0; y < H; ++y) std::memcpy(dst + 16 * y, src + 16 * y, W);
}

// Differences run from -255 to 255, hence the signed 16-bit output.
template <int W, int H>
void diff_blk(int16_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) dst[16 * y + x] = int16_t(a[16 * y + x] - b[16 * y + x]);
}

template <int W, int H>
int32_t sad_blk(const uint8_t* a, const uint8_t* b) {
  int32_t s = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s += std::abs(a[16 * y + x] - b[16 * y + x]);
  return s;
}

template <int W, int H>
int32_t ssd_blk(const uint8_t* a, const uint8_t* b) {
  int32_t s = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int d = a[16 * y + x] - b[16 * y + x];
      s += d * d;
    }
  return s;
}

// Rows first, then columns, adding up magnitudes instead of storing the result. A uniform
// difference of 1 leaves a single coefficient of 16, so the cost is 16, the same as its SAD.
int32_t satd4(const uint8_t* a, const uint8_t* b) {
  int t[4][4];
  for (int y = 0; y < 4; ++y) {
    int d[4];
    for (int x = 0; x < 4; ++x) d[x] = a[16 * y + x] - b[16 * y + x];
    const int s0 = d[0] + d[3], s1 = d[1] + d[2], t0 = d[0] - d[3], t1 = d[1] - d[2];
    t[y][0] = s0 + s1;
    t[y][1] = s0 - s1;
    t[y][2] = t0 + t1;
    t[y][3] = t0 - t1;
  }
  int32_t sum = 0;
  for (int x = 0; x < 4; ++x) {
    const int s0 = t[0][x] + t[3][x], s1 = t[1][x] + t[2][x];
    const int t0 = t[0][x] - t[3][x], t1 = t[1][x] - t[2][x];
    sum += std::abs(s0 + s1) + std::abs(s0 - s1) + std::abs(t0 + t1) + std::abs(t0 - t1);
  }
  return sum;
}

// Tiles the block with 4x4 transforms, so W and H must be multiples of 4.
template <int W, int H>
int32_t satd_blk(const uint8_t* a, const uint8_t* b) {
  int32_t s = 0;
  for (int y = 0; y < H; y += 4)
    for (int x = 0; x < W; x += 4) s += satd4(a + 16 * y + x, b + 16 * y + x);
  return s;
}

// Three butterfly stages: an unnormalised 8-point Hadamard transform (the
// order of its outputs does not matter to a sum of magnitudes).
void hadamard8(int32_t* v, int step) {
  for (int half = 4; half >= 1; half >>= 1)
    for (int i = 0; i < 8; i += 2 * half)
      for (int j = i; j < i + half; ++j) {
        const int32_t p = v[j * step], q = v[(j + half) * step];
        v[j * step] = p + q;
        v[(j + half) * step] = p - q;
      }
}

int32_t satd8_blk_8x8(const uint8_t* a, const uint8_t* b) {
  int32_t m[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) m[8 * y + x] = a[16 * y + x] - b[16 * y + x];
  // Step 1 walks along a row and step 8 down a column of the packed 8x8 array.
  for (int y = 0; y < 8; ++y) hadamard8(m + 8 * y, 1);
  for (int x = 0; x < 8; ++x) hadamard8(m + x, 8);
  int32_t s = 0;
  for (int32_t v : m) s += std::abs(v);
  return s;
}

// Unlike satd4 this keeps the coefficients, with the DC in out[0]. Rows are 16 apart, so out must
// reach index 51.
void hadamard_4x4(int32_t* out, const int16_t* in) {
  int32_t t[4][4];
  for (int y = 0; y < 4; ++y) {
    const int32_t d0 = in[16 * y], d1 = in[16 * y + 1], d2 = in[16 * y + 2], d3 = in[16 * y + 3];
    const int32_t s0 = d0 + d3, s1 = d1 + d2, t0 = d0 - d3, t1 = d1 - d2;
    t[y][0] = s0 + s1;
    t[y][1] = s0 - s1;
    t[y][2] = t0 + t1;
    t[y][3] = t0 - t1;
  }
  for (int x = 0; x < 4; ++x) {
    const int32_t s0 = t[0][x] + t[3][x], s1 = t[1][x] + t[2][x];
    const int32_t t0 = t[0][x] - t[3][x], t1 = t[1][x] - t[2][x];
    out[x] = s0 + s1;
    out[16 + x] = s0 - s1;
    out[32 + x] = t0 + t1;
    out[48 + x] = t0 - t1;
  }
}

int32_t sum_abs_4x4(const int32_t* in) {
  int32_t s = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) s += std::abs(in[16 * y + x]);
  return s;
}

// The 16 DC values are taken out of the 4x4 costs, divided by 4 and transformed once more. A
// uniform difference of 1 gives h[0] = 16 per block, a dc of 4 and a total of 64, where plain 4x4
// sums would give 256.
int32_t hadamard_cost_16x16(const uint8_t* a, const uint8_t* b) {
  int16_t d[256], dc[64] = {};
  for (int i = 0; i < 256; ++i) d[i] = int16_t(a[i] - b[i]);
  int32_t h[64], cost = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      hadamard_4x4(h, d + 64 * i + 4 * j);
      cost += sum_abs_4x4(h) - std::abs(h[0]);
      // h[0] is at most 4080 in magnitude, so a quarter of it fits 16 bits; the division drops the
      // fraction towards zero.
      dc[16 * i + j] = int16_t(h[0] / 4);
    }
  hadamard_4x4(h, dc);
  return cost + sum_abs_4x4(h);
}

}  // namespace

// Sizes in the names read width x height: sad_blk_8x16 covers 8 columns and 16 rows. Entries not
// assigned here keep their values.
void avce_block_kernels_plain(avce_block_kernels* k) {
  k->copy_blk_4x4 = copy_blk<4, 4>;
  k->copy_blk_4x8 = copy_blk<4, 8>;
  k->copy_blk_8x4 = copy_blk<8, 4>;
  k->copy_blk_8x8 = copy_blk<8, 8>;
  k->copy_blk_8x16 = copy_blk<8, 16>;
  k->copy_blk_16x8 = copy_blk<16, 8>;
  k->copy_blk_16x16 = copy_blk<16, 16>;
  k->sad_blk_4x4 = sad_blk<4, 4>;
  k->sad_blk_8x4 = sad_blk<8, 4>;
  k->sad_blk_4x8 = sad_blk<4, 8>;
  k->sad_blk_8x8 = sad_blk<8, 8>;
  k->sad_blk_8x16 = sad_blk<8, 16>;
  k->sad_blk_16x8 = sad_blk<16, 8>;
  k->sad_blk_16x16 = sad_blk<16, 16>;
  k->ssd_blk_4x4 = ssd_blk<4, 4>;
  k->ssd_blk_8x8 = ssd_blk<8, 8>;
  k->ssd_blk_8x16 = ssd_blk<8, 16>;
  k->ssd_blk_16x16 = ssd_blk<16, 16>;
  k->ssd_blk_16x8 = ssd_blk<16, 8>;
  k->satd_blk_4x4 = satd_blk<4, 4>;
  k->satd_blk_8x8 = satd_blk<8, 8>;
  k->satd_blk_8x16 = satd_blk<8, 16>;
  k->satd8_blk_8x8 = satd8_blk_8x8;
  k->diff_blk_4x4 = diff_blk<4, 4>;
  k->diff_blk_8x8 = diff_blk<8, 8>;
  k->diff_blk_8x16 = diff_blk<8, 16>;
  k->diff_blk_16x16 = diff_blk<16, 16>;
  k->hadamard_4x4 = hadamard_4x4;
  k->sum_abs_4x4 = sum_abs_4x4;
  k->hadamard_cost_16x16 = hadamard_cost_16x16;
}
