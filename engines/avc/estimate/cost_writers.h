#pragma once
// The rate side of the rate-distortion decisions: each operation counts
// the bits one unit of the macroblock layer would take with the picture's
// entropy coder, on the live coder state, and leaves them in the slice
// writer, whose bit position grows by exactly that many bits. The caller
// saves the coder state (CABAC contexts and coder, every bit writer of the
// slice, and for a whole macroblock the skip run) before and restores it
// after; the current macroblock's caches, skip flag and mb_qp_delta are
// rebuilt by the next count or by writing the chosen coding.
#include <cstdint>

struct avce_picture_encoder;

// The whole macroblock layer, skip signalling included.
void est_macroblock(avce_picture_encoder* pe);
// The same on the context states `cabac_ctx` (a copy of the slice's) in
// place of the slice's own; CAVLC slices ignore it.
void est_macroblock(avce_picture_encoder* pe, uint8_t* cabac_ctx);
// The same for a caller that needs the count only when it is at most
// `budget` bits: a CABAC count may stop once it is past the budget, so
// that the growth is then over the budget but not the macroblock's, and
// `cabac_ctx` and the current macroblock's caches are left part-way.
// CAVLC slices always count whole.
void est_macroblock(avce_picture_encoder* pe, uint8_t* cabac_ctx, int32_t budget);
// One 8x8 block b8 of a P_8x8 or B_8x8 macroblock with sub-macroblock code
// `code` (bit 7 direct).
void est_sub_mb_cost(avce_picture_encoder* pe, int32_t b8, uint8_t code);
// One intra 4x4 block (block b of 8x8 block b8) or intra 8x8 block with its
// mode code: -1 the predicted mode, else rem_intra_pred_mode.
void est_intra4x4_block_cost(avce_picture_encoder* pe, int32_t code, int32_t b8, int32_t b);
void est_intra8x8_block_cost(avce_picture_encoder* pe, int32_t code, int32_t b8);
// Adds the bits counted outside the arithmetic coder to the slice writer's
// pending bits and clears the count.
void est_commit(avce_picture_encoder* pe);
