#pragma once
// The CABAC macroblock-layer writer: mb_skip_flag, mb_field_decoding_flag
// and the macroblock layer of the macroblock in the picture encoder's
// record, through its slice writer and context states. It records the
// macroblock's vector differences and coded block flags in the record's
// caches for the macroblocks that follow.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_info;

// What the slice loop hands the writer beside the record: the QP delta to
// send and the previous macroblock's, the MBAFF pair records and position,
// and the motion vector predictors (vectors packed x low, y high).
struct avce_cabac_mb_args {
  int32_t mb_qp_delta;
  int32_t prev_mb_qp_delta;
  int32_t bottom;              // MBAFF: the bottom macroblock of its pair
  const avce_mb_info* pair_a;  // top macroblock of the left pair in the slice, or null
  const avce_mb_info* pair_b;  // top macroblock of the upper pair in the slice, or null
  uint32_t (*mvp)(const avce_picture_encoder* pe, int32_t ref_idx, int32_t list, int32_t x,
                  int32_t y, int32_t w, int32_t h);
  uint32_t (*mvp_16x16)(const avce_picture_encoder* pe, int32_t ref_idx, int32_t list);
};

void cabac_write_macroblock(avce_picture_encoder* pe, const avce_cabac_mb_args& args);

// The skip flag's neighbour count (skipped or missing, A plus B) of an MBAFF
// macroblock whose pair has not sent its field decoding flag yet.
int32_t cabac_skip_ctx_mbaff(const avce_mb_info* pair_a, const avce_mb_info* pair_b,
                             int32_t bottom);

// The same macroblock layer counted by the dry run on the slice writer and
// the context states (the bit position grows by what writing would add;
// I_PCM samples go to the picture encoder's est_bits).
void cabac_count_macroblock(avce_picture_encoder* pe, const avce_cabac_mb_args& args);
// The same on the context states `ctx` in place of the slice's own.
void cabac_count_macroblock(avce_picture_encoder* pe, const avce_cabac_mb_args& args, uint8_t* ctx);
// The same for a caller that only needs the count when it is at most
// `budget` bits: past that it may stop early, leaving a growth over the
// budget that is not the whole count, and some of the record's caches and
// `ctx` as the stop found them.
void cabac_count_macroblock(avce_picture_encoder* pe, const avce_cabac_mb_args& args, uint8_t* ctx,
                            int32_t budget);
// One 8x8 block of a P_8x8 or B_8x8 macroblock with sub-macroblock code
// `code`: its sub_mb_type, reference indices, vector differences, its
// coded_block_pattern bin and residual.
void cabac_count_sub_mb(avce_picture_encoder* pe, const avce_cabac_mb_args& args, int32_t b8,
                        uint8_t code);
// One intra block: its prediction mode code and residual, 4x4 block b of
// 8x8 block b8, or with `t8x8` the 8x8 block (only when it has coefficients).
void cabac_count_intra_block(avce_picture_encoder* pe, int32_t code, int32_t b8, int32_t b,
                             int32_t t8x8);
