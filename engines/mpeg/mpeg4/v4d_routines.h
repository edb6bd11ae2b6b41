#pragma once
// The routine slots of the MPEG-4 visual decoder, filled once at load by
// processor level.
#include <cstdint>

#include "support/cpu_level.h"

typedef void (*v4d_idct_fn)(int16_t* block);
constexpr int v4d_predict_average = 2;
// dst, dst stride, width (8 or 16), rows, reference origin, reference
// stride, horizontal and vertical position in half samples, rounding (bit 0:
// the rounding control; v4d_predict_average: the prediction is averaged into
// dst, (dst + p + 1) >> 1, as the second half of a bidirectional one).
typedef void (*v4d_predict_fn)(uint8_t* dst, int dst_stride, int width, int rows,
                               const uint8_t* ref, int ref_stride, int hx, int hy, int rounding);

// The same 8-wide block of two planes that share their geometry (Cb and
// Cr): v4d_predict_fn on each, in one call.
typedef void (*v4d_predict_pair_fn)(uint8_t* dst0, uint8_t* dst1, int dst_stride, int rows,
                                    const uint8_t* ref0, const uint8_t* ref1, int ref_stride,
                                    int hx, int hy, int rounding);

// Quarter-sample luminance prediction (see v4d_qpel_block); rounding as
// for v4d_predict_fn, v4d_predict_average included.
typedef void (*v4d_qpel_fn)(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src,
                            int src_stride, int fx, int fy, int rounding);

// H.263 inverse quantisation of all 64 coefficients with quantiser q,
// results limited to [-hi - 1, hi]; zero coefficients stay zero.
typedef void (*v4d_dequant_fn)(int16_t* block, int q, int hi);

// dst = (dst + src + 1) >> 1 over a w x h block.
typedef void (*v4d_average_fn)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                               int w, int h);

// An 8x8 block of samples (put) or of residuals (add) into a picture,
// limited to bytes.
typedef void (*v4d_store_fn)(uint8_t* dst, int stride, const int16_t* block);

// A size x size warped block whose every sample and its right and lower
// neighbours lie in the plane: position (o + dx i + dy j) >> shift of sample
// (i, j) in 1/2^a units, bilinear with the rounding type.
typedef void (*v4d_warp_fn)(uint8_t* dst, int dst_stride, int size, const int64_t o[2],
                            const int64_t dx[2], const int64_t dy[2], int shift,
                            const uint8_t* plane, int stride, int a, int rounding);

struct v4d_routines {
  v4d_idct_fn idct;
  v4d_predict_fn block_predict;
  v4d_qpel_fn qpel;
  v4d_dequant_fn dequant_h263;
  v4d_average_fn average;
  v4d_store_fn put_block;
  v4d_store_fn add_block;
  v4d_warp_fn warp_block;
  v4d_predict_pair_fn chroma_predict;
};
extern v4d_routines v4d_slots;

void v4d_select_routines(cpu_level level);
// Whether the AVX2 members replace the SSE2 ones at `level`.
bool v4d_avx2_allowed(cpu_level level);

void v4d_idct(int16_t* block);
// The transform of a block whose only coefficient is dc (a 16-bit value
// after dequantisation), as v4d_idct gives it, into all 64 entries.
void v4d_idct_dc(int16_t* block, int16_t dc);
void v4d_idct_sse2(int16_t* block);
void v4d_idct_avx2(int16_t* block);
void v4d_average_block_plain(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                             int w, int h);
void v4d_average_block_sse2(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int w,
                            int h);
void v4d_put_block_plain(uint8_t* dst, int stride, const int16_t* block);
void v4d_put_block_sse2(uint8_t* dst, int stride, const int16_t* block);
void v4d_add_block_plain(uint8_t* dst, int stride, const int16_t* block);
void v4d_add_block_sse2(uint8_t* dst, int stride, const int16_t* block);
void v4d_dequant_h263_plain(int16_t* block, int q, int hi);
void v4d_dequant_h263_sse2(int16_t* block, int q, int hi);
void v4d_dequant_h263_avx2(int16_t* block, int q, int hi);
void v4d_block_predict_plain(uint8_t* dst, int dst_stride, int width, int rows, const uint8_t* ref,
                             int ref_stride, int hx, int hy, int rounding);
void v4d_block_predict_sse2(uint8_t* dst, int dst_stride, int width, int rows, const uint8_t* ref,
                            int ref_stride, int hx, int hy, int rounding);
void v4d_block_predict_avx2(uint8_t* dst, int dst_stride, int width, int rows, const uint8_t* ref,
                            int ref_stride, int hx, int hy, int rounding);
void v4d_predict_pair_plain(uint8_t* dst0, uint8_t* dst1, int dst_stride, int rows,
                            const uint8_t* ref0, const uint8_t* ref1, int ref_stride, int hx,
                            int hy, int rounding);
void v4d_predict_pair_sse2(uint8_t* dst0, uint8_t* dst1, int dst_stride, int rows,
                           const uint8_t* ref0, const uint8_t* ref1, int ref_stride, int hx, int hy,
                           int rounding);
void v4d_predict_pair_avx2(uint8_t* dst0, uint8_t* dst1, int dst_stride, int rows,
                           const uint8_t* ref0, const uint8_t* ref1, int ref_stride, int hx, int hy,
                           int rounding);
void v4d_warp_block_plain(uint8_t* dst, int dst_stride, int size, const int64_t o[2],
                          const int64_t dx[2], const int64_t dy[2], int shift, const uint8_t* plane,
                          int stride, int a, int rounding);
void v4d_warp_block_avx2(uint8_t* dst, int dst_stride, int size, const int64_t o[2],
                         const int64_t dx[2], const int64_t dy[2], int shift, const uint8_t* plane,
                         int stride, int a, int rounding);
void v4d_qpel_block_plain(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src,
                          int src_stride, int fx, int fy, int rounding);
void v4d_qpel_block_sse2(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src,
                         int src_stride, int fx, int fy, int rounding);
void v4d_qpel_block_avx2(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src,
                         int src_stride, int fx, int fy, int rounding);
