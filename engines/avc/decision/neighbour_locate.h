#pragma once
// The macroblock and the row inside it that hold a sample next to the
// current macroblock, by the standard's neighbour derivation (in MBAFF
// frames its table for the kinds of the current and the neighbouring pair).
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_info;

struct avce_nb_loc {
  avce_mb_info* mb;  // null: not available
  int32_t map_row;   // first 4x4 row of the macroblock in the maps
  int32_t map_col;   // first 4x4 column
  int32_t y;         // the sample row inside it (0 .. max_h - 1)
};

// Row y of the macroblock mb whose first 4x4 block is (4 mb_col, 4 mb_row)
// in the maps; not available when mb is null.
inline avce_nb_loc avce_nb_at(avce_mb_info* mb, int32_t mb_col, int32_t mb_row, int32_t y) {
  if (!mb) return {nullptr, 0, 0, 0};
  return {mb, 4 * mb_row, 4 * mb_col, y};
}

// (xn, yn) relative to the macroblock's first sample in a max_w x max_h
// block grid (16 x 16 for luma, the chroma block size for chroma);
// locations inside the current macroblock give it.
avce_nb_loc avce_locate_neighbour(const avce_picture_encoder* pe, int32_t xn, int32_t yn,
                                  int32_t max_w, int32_t max_h);
