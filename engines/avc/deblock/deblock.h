#pragma once
// The in-loop deblocking filter, run on a whole reconstructed picture once
// all its macroblocks are coded: frame and field pictures, MBAFF frames,
// monochrome, 4:2:0 and 4:2:2, 8-bit samples.
#include <cstdint>

#include "avce_coded_picture.h"
#include "avce_param_sets.h"
#include "deblock/deblock_kernels.h"

// slice_type: 0 P; anything else takes the bi-predictive motion rule (which
// never runs for a picture of intra macroblocks only).
void deblock_picture(const avce_sps* sps, coded_picture* pic, int32_t slice_type);
// The same in pieces: macroblocks [first, end) of a picture whose earlier
// macroblocks are filtered already. `uniform` (a byte a macroblock, zeroed
// before the first piece) carries what a macroblock leaves its neighbours;
// pieces in order give the bytes of the whole-picture call.
void deblock_picture_part(const avce_sps* sps, coded_picture* pic, int32_t slice_type,
                          int32_t first, int32_t end, uint8_t* uniform);

// Thresholds by indexA / indexB 0..63 (52..63 repeat 51).
struct deblock_thresholds {
  int16_t luma_alpha[64];
  int16_t luma_beta[64];
  int8_t luma_tc0[64][4];  // by bS 0..3; -1 for bS 0
  int16_t chroma_alpha[64];
  int16_t chroma_beta[64];
  int8_t chroma_tc[64][4];  // tC0 + 1 for bS 1..3; -1 for bS 0
};

struct deblock_context;
// Four strength bytes (01 01 01 01 or 0) of a segment between blocks q and p.
typedef uint32_t (*deblock_motion_fn)(const deblock_context* c, int32_t q, int32_t p);

struct deblock_context {
  deblock_thresholds t;
  const avce_deblock_kernels* kernels;  // the routine table's members
  int32_t chroma_format;                // 0 monochrome, 1 4:2:0, 2 4:2:2
  int32_t width_mbs;
  int32_t blocks_per_row;  // 4 x PicWidthInMbs
  int32_t field_picture;
  int32_t mbaff;
  const avce_mb_info* mbs;
  // The current macroblock.
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  int32_t stride_y;  // in use: doubled for a field macroblock of an MBAFF frame
  int32_t stride_cb;
  int32_t stride_cr;
  int32_t chroma_w;
  int32_t chroma_h;
  int32_t first_block;
  int32_t field_mb;
  int32_t qp[3];
  int32_t offset_a;
  int32_t offset_b;
  int32_t mb_x;
  int32_t mb_y;
  int32_t addr;
  const avce_mb_info* cur;
  int32_t left;   // address of the left neighbour, -1 for none
  int32_t above;  // address of the above neighbour, -1 for none
  int32_t mv_limit;
  // Every block of the macroblock has the same pictures and vectors: its
  // inner edges then owe their strength to coefficients alone.
  int32_t uniform_motion;
  // The same for every macroblock before the current one (intra: 0), so
  // that an edge between two such macroblocks takes one motion rule.
  const uint8_t* uniform;
  uint8_t bs[16];
  deblock_motion_fn motion;
  const int16_t (*mv_l0)[2];
  const int16_t (*mv_l1)[2];
  const int32_t* ref_l0;
  const int32_t* ref_l1;
};

void deblock_build_thresholds(int32_t bit_depth_luma, int32_t bit_depth_chroma,
                              deblock_thresholds* t);
// The standard's tables for indexA 0..51, as the filter's set-up reads them.
extern const uint8_t deblock_alpha_table[52];
extern const uint8_t deblock_beta_table[52];
extern const uint8_t deblock_tc0_table[52][3];  // bS 1, 2, 3
// Which chroma inner edge a luma inner edge k (1..3) also filters, by
// chroma_format_idc: [0..3] vertical, [4..7] horizontal; -1 none.
extern const int8_t deblock_chroma_edges[4][8];

// Edges of one macroblock in the standard's order. inner_mask bytes 1..3
// mark the luma inner edges to filter.
void deblock_macroblock(deblock_context* c, int32_t mbaff, uint8_t mb_type, uint32_t inner_mask);

uint32_t bs_motion_p(const deblock_context* c, int32_t q, int32_t p);
uint32_t bs_motion_b(const deblock_context* c, int32_t q, int32_t p);

// Each fills c->bs and returns the sum of the strengths (0: nothing to do).
uint32_t bs_left_edge(deblock_context* c, const avce_mb_info* left);
uint32_t bs_inner_vertical_edge(deblock_context* c, int32_t k);
uint32_t bs_top_edge(deblock_context* c, const avce_mb_info* above);
uint32_t bs_inner_horizontal_edge(deblock_context* c, int32_t k);
uint32_t bs_left_mixed_frame(deblock_context* c, uint16_t left_mask);
uint32_t bs_left_mixed_field(deblock_context* c, uint16_t left_mask, int32_t row_offset);
uint32_t bs_top_edge_mbaff(deblock_context* c, const avce_mb_info* above);
uint32_t bs_top_edge_second_field(deblock_context* c, uint16_t above_mask);

// Edge filters: qp is the edge's average QP, q the first sample right of or
// below the edge. Each returns at once when indexA or indexB is below 16.
void filter_luma_v_bs4(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_chroma_v_bs4(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_luma_v_bs3(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_chroma_v_bs3(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_luma_v(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_chroma_v(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_luma_h_bs4(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_chroma_h_bs4(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_luma_h_bs3(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_chroma_h_bs3(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_luma_h(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_chroma_h(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
// A vertical luma edge for the macroblock's pass of all four (kind stays 0
// when indexA or indexB is below 16): strength 4, strength 3, or the
// strengths in c->bs.
void luma_v_edge_bs4(const deblock_context* c, int32_t qp, deblock_v_edge* e);
void luma_v_edge_bs3(const deblock_context* c, int32_t qp, deblock_v_edge* e);
void luma_v_edge(const deblock_context* c, int32_t qp, deblock_v_edge* e);
// Both chroma planes of an edge at once, each at its own edge QP.
void filter_chroma2_v_bs4(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                          uint8_t* cr, int32_t scb, int32_t scr);
void filter_chroma2_v_bs3(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                          uint8_t* cr, int32_t scb, int32_t scr);
void filter_chroma2_v(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                      uint8_t* cr, int32_t scb, int32_t scr);
void filter_chroma2_h_bs4(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                          uint8_t* cr, int32_t scb, int32_t scr);
void filter_chroma2_h_bs3(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                          uint8_t* cr, int32_t scb, int32_t scr);
void filter_chroma2_h(const deblock_context* c, int32_t qp_cb, int32_t qp_cr, uint8_t* cb,
                      uint8_t* cr, int32_t scb, int32_t scr);
void filter_luma_v_bs4_rows(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_luma_v_mixed(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
void filter_chroma_v_mixed(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride);
