#pragma once
// Sample kernels of the loop filter, the members of the routine table's
// deblocking family. For horizontal edges q is the first row below the edge
// and columns run along the row; vertical edges transpose that. Thresholds come resolved: alpha,
// beta and, per segment, tC0 (luma, -1: leave the segment) or tC0 + 1 (chroma, -1 alike).
#include <cstdint>

// 16 luma columns, segment s = columns 4s..4s+3.
typedef void (*deblock_luma_h_fn)(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t tc0[4]);
// 16 luma columns with the strong filter of strength 4.
typedef void (*deblock_luma_h_intra_fn)(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
// 8 chroma columns, column pair j uses tc[j].
typedef void (*deblock_chroma_h_fn)(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t tc[4]);

// One vertical luma edge of a macroblock's pass: kind 0 leaves it, 1 is
// the normal filter with tc0 per segment (-1: leave the segment), 2 the
// strong filter of strength 4.
struct deblock_v_edge {
  int32_t kind;
  int32_t alpha;
  int32_t beta;
  int8_t tc0[4];
};
// The four vertical luma edges of a macroblock, left to right: q is the
// macroblock's first sample, edge k runs down column 4k (edge 0 is the
// edge towards the left macroblock).
typedef void (*deblock_luma_v_mb_fn)(uint8_t* q, int32_t stride, const deblock_v_edge e[4]);

// One chroma edge of both planes at once, index 0 Cb, 1 Cr: alpha 0
// leaves a plane as it is; tc per column (or row) pair as for one plane.
struct deblock_chroma_edge {
  int32_t alpha[2];
  int32_t beta[2];
  int8_t tc[2][4];
};
// Horizontal edges: 8 columns of each plane below cb and cr; vertical
// edges: 8 rows right of them.
typedef void (*deblock_chroma2_fn)(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                                   const deblock_chroma_edge* e);

struct avce_deblock_kernels {
  deblock_luma_h_fn luma_h;
  deblock_luma_h_intra_fn luma_h_intra;
  deblock_chroma_h_fn chroma_h;
  // The same filters along a vertical edge, 16 rows: q is the first sample
  // right of the edge in row 0, row s uses tc0[s / 4].
  deblock_luma_h_fn luma_v;
  deblock_luma_h_intra_fn luma_v_intra;
  // Chroma along a vertical edge, 8 rows: row pair j uses tc[j].
  deblock_chroma_h_fn chroma_v;
  deblock_luma_h_intra_fn chroma_v_intra;
  // 8 chroma columns with the strong filter of strength 4.
  deblock_luma_h_intra_fn chroma_h_intra;
  deblock_luma_v_mb_fn luma_v_mb;
  // Both chroma planes: normal and strong filters, horizontal and vertical.
  deblock_chroma2_fn chroma2_h;
  deblock_chroma2_fn chroma2_h_intra;
  deblock_chroma2_fn chroma2_v;
  deblock_chroma2_fn chroma2_v_intra;
};

void deblock_luma_h_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                          const int8_t tc0[4]);
void deblock_luma_h_intra_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
void deblock_chroma_h_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                            const int8_t tc[4]);
void deblock_luma_v_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                          const int8_t tc0[4]);
void deblock_luma_v_intra_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
void deblock_luma_v_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                         const int8_t tc0[4]);
void deblock_luma_v_intra_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
void deblock_chroma_v_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                            const int8_t tc[4]);
void deblock_chroma_v_intra_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
void deblock_chroma_v_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                           const int8_t tc[4]);
void deblock_chroma_v_intra_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
void deblock_luma_h_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                         const int8_t tc0[4]);
void deblock_luma_h_intra_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
void deblock_chroma_h_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                           const int8_t tc[4]);
void deblock_chroma_h_intra_plain(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
void deblock_chroma_h_intra_sse2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
void deblock_luma_h_avx2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                         const int8_t tc0[4]);
void deblock_luma_h_intra_avx2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);
void deblock_luma_v_avx2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta,
                         const int8_t tc0[4]);
void deblock_luma_v_intra_avx2(uint8_t* q, int32_t stride, int32_t alpha, int32_t beta);

void deblock_luma_v_mb_plain(uint8_t* q, int32_t stride, const deblock_v_edge e[4]);
void deblock_luma_v_mb_sse2(uint8_t* q, int32_t stride, const deblock_v_edge e[4]);
void deblock_luma_v_mb_avx2(uint8_t* q, int32_t stride, const deblock_v_edge e[4]);

void deblock_chroma2_h_plain(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                             const deblock_chroma_edge* e);
void deblock_chroma2_h_intra_plain(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                                   const deblock_chroma_edge* e);
void deblock_chroma2_v_plain(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                             const deblock_chroma_edge* e);
void deblock_chroma2_v_intra_plain(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                                   const deblock_chroma_edge* e);
void deblock_chroma2_h_sse2(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                            const deblock_chroma_edge* e);
void deblock_chroma2_h_intra_sse2(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                                  const deblock_chroma_edge* e);
void deblock_chroma2_v_sse2(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                            const deblock_chroma_edge* e);
void deblock_chroma2_v_intra_sse2(uint8_t* cb, uint8_t* cr, int32_t stride_cb, int32_t stride_cr,
                                  const deblock_chroma_edge* e);

// One line across an edge: p_i = s[-(i + 1) * step], q_i = s[i * step].
void deblock_luma_line(uint8_t* s, int32_t step, int32_t alpha, int32_t beta, int32_t tc0);
void deblock_luma_line_intra(uint8_t* s, int32_t step, int32_t alpha, int32_t beta);
void deblock_chroma_line(uint8_t* s, int32_t step, int32_t alpha, int32_t beta, int32_t tc);
void deblock_chroma_line_intra(uint8_t* s, int32_t step, int32_t alpha, int32_t beta);
