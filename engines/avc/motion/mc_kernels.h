#pragma once
// Kernels of inter prediction: block copies and rounding averages that make
// the luma quarter-sample fetches from a reference's phase planes, the
// bilinear chroma filters of 4:2:0 in eighth samples, and the averages of
// two predictions. Destinations are work blocks with rows 16 bytes apart.
#include <cstdint>

// A width x height block of src (its own stride) into dst.
typedef void (*avce_mc_copy_fn)(uint8_t* dst, const uint8_t* src, int32_t stride);
// dst = (a + b + 1) >> 1, a and b with their own strides.
typedef void (*avce_mc_avg2_fn)(uint8_t* dst, const uint8_t* a, int32_t a_stride, const uint8_t* b,
                                int32_t b_stride);
// dst = (a + b + 1) >> 1, all three blocks with rows 16 bytes apart.
typedef void (*avce_mc_avg_fn)(uint8_t* dst, const uint8_t* a, const uint8_t* b);
// The same over `rows` rows.
typedef void (*avce_mc_avg_rows_fn)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t rows);
// (A (8 - f) + N f + 4) >> 3 over `rows` rows, N the sample below A
// (vertical members) or to its right (horizontal members); f 1..7.
typedef void (*avce_mc_chroma1_fn)(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows,
                                   int32_t f);
// (A w[0] + B w[1] + C w[2] + D w[3] + 32) >> 6, B right of A, C below, D
// below-right; the weights are those of fractions fx, fy in 0..7:
// (8 - fx)(8 - fy), fx (8 - fy), (8 - fx) fy, fx fy.
typedef void (*avce_mc_chroma2_fn)(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows,
                                   const int32_t w[4]);

// Weighted prediction of a width x height work block, each result clipped
// to 0 .. max: ((src w + rnd) >> log_wd) + o, and for two predictions
// ((src0 w0 + src1 w1 + rnd) >> shift) + o. dst may be one of the sources.
typedef void (*avce_wp_uni_fn)(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src,
                               int32_t w, int32_t rnd, int32_t log_wd, int32_t o, int32_t max);
typedef void (*avce_wp_bi_fn)(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src0,
                              int32_t w0, const uint8_t* src1, int32_t w1, int32_t rnd,
                              int32_t shift, int32_t o, int32_t max);

// The average of two quarter-sample fetches in one pass: dst =
// (((a0 + b0 + 1) >> 1) + ((a1 + b1 + 1) >> 1) + 1) >> 1, a0 and b0 with
// stride s0, a1 and b1 with s1 (a fetch that is a copy gives its source
// twice, whose mean is itself).
// avg_16x16 or avg_16x8 of a and b into dst, returning the SAD of src (a
// 16-stride block) against the mean: the bi-predicted block of a search
// and its distortion in one pass.
typedef int32_t (*avce_mc_avg_sad_fn)(uint8_t* dst, const uint8_t* a, const uint8_t* b,
                                      const uint8_t* src);
// avg2_16x16 of a and b into dst, returning the SAD of src (a 16-stride
// block) against it: a search's fetch and its distortion in one pass.
typedef int32_t (*avce_mc_avg2_sad_fn)(uint8_t* dst, const uint8_t* a, int32_t a_stride,
                                       const uint8_t* b, int32_t b_stride, const uint8_t* src);
typedef void (*avce_mc_bi_fn)(uint8_t* dst, const uint8_t* a0, const uint8_t* b0, int32_t s0,
                              const uint8_t* a1, const uint8_t* b1, int32_t s1);

// chroma_2d8 over two planes with the same fractions: dst0 from src0 (rows
// stride0 apart), dst1 from src1 (stride1).
typedef void (*avce_mc_chroma2_pair_fn)(uint8_t* dst0, uint8_t* dst1, const uint8_t* src0,
                                        const uint8_t* src1, int32_t stride0, int32_t stride1,
                                        int32_t rows, const int32_t w[4]);

// One list's 8-wide 4:2:0 chroma block: both components' first samples
// with their strides, and the weights of its fractions as chroma_2d8 takes
// them (a zero fraction gives the one-dimensional filter or the copy, the
// same samples, but still reads the ninth column and row).
struct avce_chroma_source {
  const uint8_t* cb;
  const uint8_t* cr;
  int32_t cb_stride, cr_stride;
  int32_t w[4];
};
// An unweighted bi-prediction of both components in one pass: chroma_2d8
// of each list's block, then their rounding mean as avg_8xn makes it; Cb
// into dst0 and Cr into dst1 (rows 16 bytes apart) over `rows` rows
// (1..16).
typedef void (*avce_mc_chroma_bi_fn)(uint8_t* dst0, uint8_t* dst1, const avce_chroma_source& a,
                                     const avce_chroma_source& b, int32_t rows);

struct avce_mc_kernels {
  avce_mc_copy_fn copy_4x4, copy_8x8, copy_16x16;
  avce_mc_avg2_fn avg2_4x4, avg2_8x8, avg2_16x16;
  avce_mc_avg_fn avg_4x4, avg_8x8, avg_8x16, avg_16x8, avg_16x16;
  avce_mc_avg_rows_fn avg_4xn, avg_8xn;  // rows: a multiple of 2, respectively 4
  avce_mc_chroma1_fn chroma_v4, chroma_v8, chroma_h4, chroma_h8;
  avce_mc_chroma2_fn chroma_2d4, chroma_2d8;
  // The partition and sub-block shapes in one call each.
  avce_mc_copy_fn copy_16x8, copy_8x16, copy_8x4, copy_4x8;
  avce_mc_avg2_fn avg2_16x8, avg2_8x16, avg2_8x4, avg2_4x8;
  avce_wp_uni_fn wp_uni;
  avce_wp_bi_fn wp_bi;
  avce_mc_bi_fn bi_8x8, bi_16x16;
  avce_mc_chroma2_pair_fn chroma_2d8_pair;
  avce_mc_avg_sad_fn avg_sad_16x16, avg_sad_16x8;
  avce_mc_avg2_sad_fn avg2_sad_16x16;
  avce_mc_chroma_bi_fn chroma_bi8_pair;
};

void avce_mc_kernels_plain(avce_mc_kernels* k);
void avce_mc_kernels_sse2(avce_mc_kernels* k);
// Both chroma components in one register (chroma_2d8_pair and
// chroma_bi8_pair) and the fused average and SAD two rows a register; the
// rest stay.
void avce_mc_kernels_avx2(avce_mc_kernels* k);
