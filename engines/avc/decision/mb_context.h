#pragma once
// What the macroblock set-up hands the neighbour loading: the neighbouring
// macroblock records, the current one, its place in the picture maps and
// the maps themselves.
#include <cstdint>

#include "avce_coded_picture.h"

// Per-picture maps of 4x4 blocks, rows of `stride` entries (4 per
// macroblock column). In an MBAFF frame macroblock row 2p is the top and
// 2p + 1 the bottom macroblock of pair row p, whatever the pair's kind.
// The chroma count maps use the same four entries per macroblock row.
struct avce_mb_maps {
  int8_t* ref_idx[2];
  int16_t (*mv[2])[2];
  int16_t (*mvd[2])[2];  // CABAC only
  uint8_t* nnz[3];       // CAVLC only: total_coeff of Y, Cb, Cr
  int32_t stride;
};

struct avce_mb_context {
  // Left, top, top-right and top-left macroblocks (in an MBAFF frame the
  // top macroblock of each pair; the bottom one follows it); null outside
  // the picture or the slice.
  avce_mb_info* left;
  avce_mb_info* top;
  avce_mb_info* top_right;
  avce_mb_info* top_left;
  avce_mb_info* cur;
  int32_t blk_x, blk_y;  // the macroblock's first 4x4 column and row in the maps
  avce_mb_maps maps;
};
