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
