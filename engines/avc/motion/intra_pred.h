#pragma once
// Intra 4x4 and 8x8 luma predictions of one block of the current
// macroblock from the reconstructed samples around it, with the block's
// predicted mode. Blocks are addressed in 4x4 units (x, y); `rec` and
// `stride` address the macroblock's first reconstructed sample. Modes are
// numbered as in the standard (0 vertical ... 8 horizontal-up).
#include <cstdint>

#include "kernels/intra_kernels.h"

struct avce_picture_encoder;

// A block's neighbour edge as the routine table's intra members take it
// (the 4x4 edge, or the filtered 8x8 one) and its DC value.
struct intra_block_edge {
  alignas(16) uint8_t e[32];
  int32_t dc;
};
// The edge of 4x4 (8x8) block (x, y), the modes allowed there and the
// predicted mode (returned); the predictions follow from the edge through
// the routine table.
int32_t intra_edge_4x4(avce_picture_encoder* pe, intra_block_edge* edge, uint8_t allowed[9],
                       const uint8_t* rec, int32_t stride, int32_t x, int32_t y);
int32_t intra_edge_8x8(avce_picture_encoder* pe, intra_block_edge* edge, uint8_t allowed[9],
                       const uint8_t* rec, int32_t stride, int32_t x, int32_t y);

// The 4x4 prediction of `mode` at dst (rows 16 bytes apart).
int32_t intra_pred_4x4(avce_picture_encoder* pe, uint8_t* dst, int32_t mode, const uint8_t* rec,
                       int32_t stride, int32_t x, int32_t y);
// All nine: mode m at dst + 64 m; allowed[m] = 1 where the mode may be used.
int32_t intra_pred_4x4_all(avce_picture_encoder* pe, uint8_t* dst, uint8_t allowed[9],
                           const uint8_t* rec, int32_t stride, int32_t x, int32_t y);
// The 8x8 prediction of `mode` into the top-left of pred_y (x, y even).
int32_t intra_pred_8x8(avce_picture_encoder* pe, int32_t mode, const uint8_t* rec, int32_t stride,
                       int32_t x, int32_t y);
// All nine: mode m at dst + 128 m.
int32_t intra_pred_8x8_all(avce_picture_encoder* pe, uint8_t* dst, uint8_t allowed[9],
                           const uint8_t* rec, int32_t stride, int32_t x, int32_t y);
// The SAD of each of the nine 4x4 (8x8) modes against src (rows 16 bytes
// apart) in sad[m], without the predictions; allowed and the return value
// as for the _all forms.
int32_t intra_sad_4x4_all(avce_picture_encoder* pe, const uint8_t* src, int32_t sad[9],
                          uint8_t allowed[9], const uint8_t* rec, int32_t stride, int32_t x,
                          int32_t y);
int32_t intra_sad_8x8_all(avce_picture_encoder* pe, const uint8_t* src, int32_t sad[9],
                          uint8_t allowed[9], const uint8_t* rec, int32_t stride, int32_t x,
                          int32_t y);

// The cheapest modes of the macroblock's sixteen 4x4 (four 8x8) blocks in
// raster order: for each, the first allowed mode of least SAD against src
// (the macroblock's samples, rows of 16) plus `penalty` for any mode but
// the predicted one, as intra_cheapest_mode picks it from the _all forms'
// SADs. Each chosen mode goes into modes[] (by block) and the intra mode
// cache (every entry the block covers) at once, so later blocks predict
// their modes from it. The choice stops after the first block at which
// (sum of the chosen costs x scale) >> 5 reaches `bound`; returns that sum.
int64_t intra_best_4x4_blocks(avce_picture_encoder* pe, const uint8_t* src, const uint8_t* rec,
                              int32_t stride, int32_t penalty, int32_t scale, int32_t bound,
                              int8_t modes[16]);
int64_t intra_best_8x8_blocks(avce_picture_encoder* pe, const uint8_t* src, const uint8_t* rec,
                              int32_t stride, int32_t penalty, int32_t scale, int32_t bound,
                              uint8_t modes[4]);

// The cheapest mode of the single 4x4 (8x8) block (x, y), as
// intra_cheapest_mode picks it from the _all forms' SADs against src (the
// block's samples, rows 16 bytes apart) with `penalty` (below
// avce_intra_best_penalty_limit) for any mode but the predicted one:
// returned, the block's edge in *edge for building it, its predicted mode
// in *predicted. For blocks chosen one at a time, each from the
// reconstruction of those before it.
int32_t intra_choose_4x4(avce_picture_encoder* pe, intra_block_edge* edge, int32_t* predicted,
                         const uint8_t* src, const uint8_t* rec, int32_t stride, int32_t x,
                         int32_t y, int32_t penalty);
int32_t intra_choose_8x8(avce_picture_encoder* pe, intra_block_edge* edge, int32_t* predicted,
                         const uint8_t* src, const uint8_t* rec, int32_t stride, int32_t x,
                         int32_t y, int32_t penalty);

// The first allowed mode of least SAD plus `penalty` for any mode but the
// predicted one, and that cost (DC is always allowed).
inline int32_t intra_cheapest_mode(const int32_t sad[9], const uint8_t allowed[9],
                                   int32_t predicted, int32_t penalty, int32_t* cost) {
  return avce_intra_pick_by(
      sad, [allowed](int32_t m) { return allowed[m] != 0; }, predicted, penalty, cost);
}

// How a chosen mode is sent against the block's predicted mode: -1 for the
// predicted mode itself (the flag alone), else the remaining-mode number.
inline int32_t intra_mode_code(int32_t mode, int32_t predicted) {
  return mode == predicted ? -1 : mode < predicted ? mode : mode - 1;
}
