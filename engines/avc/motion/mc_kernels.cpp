// Plain members of the inter-prediction kernels.
#include "motion/mc_kernels.h"

#include <cstring>

#include "motion/wp_rows.h"

namespace {

// Scalar versions of the prediction kernels, and the function that installs them in a table of
// function pointers. The rounding averages all go through one row loop; the SAD members run it
// first and then measure the finished block, and the chroma bi-prediction filters into temporaries
// before averaging them. Weighted prediction is handed on to the shared helpers in avce_wp.
// Outputs are written in rows 16 bytes apart, whatever the width, so bytes beyond a narrow block
// stay untouched.
template <int W, int H>
void copy_blk(uint8_t* dst, const uint8_t* src, int32_t stride) {
  for (int y = 0; y < H; ++y) std::memcpy(dst + 16 * y, src + y * stride, W);
}

// The sum is formed in int, so 255 + 255 + 1 cannot wrap before the shift. Halves round up: 10 and
// 13 give 24 >> 1 = 12.
void avg_rows(uint8_t* dst, const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, int w,
              int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[16 * y + x] = uint8_t((a[y * as + x] + b[y * bs + x] + 1) >> 1);
}

template <int W, int H>
void avg2_blk(uint8_t* dst, const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) {
  avg_rows(dst, a, as, b, bs, W, H);
}

template <int W, int H>
void avg_blk(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  avg_rows(dst, a, 16, b, 16, W, H);
}

// The SAD is taken from dst after the average is stored, so src must not overlap dst.
template <int H>
int32_t avg_sad(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* src) {
  avg_rows(dst, a, 16, b, 16, 16, H);
  int32_t s = 0;
  // One flat index is enough because both blocks are 16 wide with 16-byte rows, leaving no gaps
  // between rows.
  for (int i = 0; i < 16 * H; ++i) s += dst[i] > src[i] ? dst[i] - src[i] : src[i] - dst[i];
  return s;
}

int32_t avg2_sad(uint8_t* dst, const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs,
                 const uint8_t* src) {
  avg_rows(dst, a, as, b, bs, 16, 16);
  int32_t s = 0;
  for (int i = 0; i < 256; ++i) s += dst[i] > src[i] ? dst[i] - src[i] : src[i] - dst[i];
  return s;
}

template <int W>
void avg_n(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t rows) {
  avg_rows(dst, a, 16, b, 16, W, rows);
}

// The mean is rounded in two stages, and merging them into one (sum + 2) >> 2 would change
// results: for samples 0, 1 and 0, 0 the stages give 1 and 0, then 1, while the single step gives
// 0.
template <int N>
void bi_blk(uint8_t* dst, const uint8_t* a0, const uint8_t* b0, int32_t s0, const uint8_t* a1,
            const uint8_t* b1, int32_t s1) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const int p = (a0[y * s0 + x] + b0[y * s0 + x] + 1) >> 1;
      const int q = (a1[y * s1 + x] + b1[y * s1 + x] + 1) >> 1;
      dst[16 * y + x] = uint8_t((p + q + 1) >> 1);
    }
}

template <int W, bool Vertical>
void chroma1(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows, int32_t f) {
  // The second tap is one row down or one sample right. With f = 3, samples 100 and 200 give (500
  // + 600 + 4) >> 3 = 138.
  const int32_t step = Vertical ? stride : 1;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* s = src + y * stride + x;
      dst[16 * y + x] = uint8_t((s[0] * (8 - f) + s[step] * f + 4) >> 3);
    }
}

// Reads W + 1 columns and rows + 1 rows even where a weight is zero, so those samples must be
// readable. Weights summing to 64 keep the result within a byte: (64 * 255 + 32) >> 6 = 255.
template <int W>
void chroma2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows, const int32_t w[4]) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* s = src + y * stride + x;
      dst[16 * y + x] =
          uint8_t((s[0] * w[0] + s[1] * w[1] + s[stride] * w[2] + s[stride + 1] * w[3] + 32) >> 6);
    }
}

// The two planes one after the other.
void chroma2_pair(uint8_t* dst0, uint8_t* dst1, const uint8_t* src0, const uint8_t* src1,
                  int32_t stride0, int32_t stride1, int32_t rows, const int32_t w[4]) {
  chroma2<8>(dst0, src0, stride0, rows, w);
  chroma2<8>(dst1, src1, stride1, rows, w);
}

// Each list's block of each component, then their mean.
void chroma_bi_pair(uint8_t* dst0, uint8_t* dst1, const avce_chroma_source& a,
                    const avce_chroma_source& b, int32_t rows) {
  // Room for 16 rows of 16 bytes, which limits rows to 16. Both buffers are reused for Cr once the
  // Cb mean is stored.
  uint8_t first[256], second[256];
  chroma2<8>(first, a.cb, a.cb_stride, rows, a.w);
  chroma2<8>(second, b.cb, b.cb_stride, rows, b.w);
  avg_rows(dst0, first, 16, second, 16, 8, rows);
  chroma2<8>(first, a.cr, a.cr_stride, rows, a.w);
  chroma2<8>(second, b.cr, b.cr_stride, rows, b.w);
  avg_rows(dst1, first, 16, second, 16, 8, rows);
}

void wp_uni(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src, int32_t w, int32_t rnd,
            int32_t log_wd, int32_t o, int32_t max) {
  avce_wp::uni_columns(dst, 0, width, height, src, w, rnd, log_wd, o, max);
}

void wp_bi(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src0, int32_t w0,
           const uint8_t* src1, int32_t w1, int32_t rnd, int32_t shift, int32_t o, int32_t max) {
  avce_wp::bi_columns(dst, 0, width, height, src0, w0, src1, w1, rnd, shift, o, max);
}

}  // namespace

// Sets every member of the table, so it must run before any setup that replaces or saves members;
// run afterwards, it would undo the replacements.
void avce_mc_kernels_plain(avce_mc_kernels* k) {
  k->copy_4x4 = copy_blk<4, 4>;
  k->copy_8x8 = copy_blk<8, 8>;
  k->copy_16x16 = copy_blk<16, 16>;
  k->avg2_4x4 = avg2_blk<4, 4>;
  k->avg2_8x8 = avg2_blk<8, 8>;
  k->avg2_16x16 = avg2_blk<16, 16>;
  k->avg_4x4 = avg_blk<4, 4>;
  k->avg_8x8 = avg_blk<8, 8>;
  k->avg_8x16 = avg_blk<8, 16>;
  k->avg_16x8 = avg_blk<16, 8>;
  k->avg_16x16 = avg_blk<16, 16>;
  k->avg_4xn = avg_n<4>;
  k->avg_8xn = avg_n<8>;
  k->chroma_v4 = chroma1<4, true>;
  k->chroma_v8 = chroma1<8, true>;
  k->chroma_h4 = chroma1<4, false>;
  k->chroma_h8 = chroma1<8, false>;
  k->chroma_2d4 = chroma2<4>;
  k->chroma_2d8 = chroma2<8>;
  k->copy_16x8 = copy_blk<16, 8>;
  k->copy_8x16 = copy_blk<8, 16>;
  k->copy_8x4 = copy_blk<8, 4>;
  k->copy_4x8 = copy_blk<4, 8>;
  k->avg2_16x8 = avg2_blk<16, 8>;
  k->avg2_8x16 = avg2_blk<8, 16>;
  k->avg2_8x4 = avg2_blk<8, 4>;
  k->avg2_4x8 = avg2_blk<4, 8>;
  k->wp_uni = wp_uni;
  k->wp_bi = wp_bi;
  k->bi_8x8 = bi_blk<8>;
  k->bi_16x16 = bi_blk<16>;
  k->chroma_2d8_pair = chroma2_pair;
  k->avg_sad_16x16 = avg_sad<16>;
  k->avg_sad_16x8 = avg_sad<8>;
  k->avg2_sad_16x16 = avg2_sad;
  k->chroma_bi8_pair = chroma_bi_pair;
}
