#pragma once
// The inter trial coders of the macroblock decision. Each leaves a complete
// coding of the macroblock in the working record (motion in the caches,
// prediction, coefficients, reconstruction, cbp, transform size) with
// md_pending set; where a trial has both transform sizes, the 4x4 variant
// is compared into the trial buffer before the 8x8 variant is coded.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_trial;

// B direct, the direct motion and its luma prediction already in place; a
// 4x4-transform coding that leaves cbp 0 is the B_Skip trial and is not
// tried again with the 8x8 transform.
void md_code_direct(avce_picture_encoder* pe, avce_mb_trial* best);
// 16x16 with the P_Skip vector of reference 0; becomes P_Skip in place
// when it codes no residual.
void md_try_pskip(avce_picture_encoder* pe, avce_mb_trial* best);
// The predicted inter macroblock (luma prediction in place): chroma, then
// luma with each transform size the picture allows.
void md_code_inter(avce_picture_encoder* pe, avce_mb_trial* best);
// As md_code_inter, the 8x8 transform only when no 8x8 block is split.
void md_code_inter_unsplit(avce_picture_encoder* pe, avce_mb_trial* best);
// 16x16 in direction `dir` (0 list 0, 1 list 1, 2 both) from the 16x16
// search's results.
void md_code_16x16(avce_picture_encoder* pe, avce_mb_trial* best, int32_t dir);
// The first half of md_code_16x16: shape, motion of direction `dir` in the
// caches and its prediction in pred_y.
void md_load_16x16(avce_picture_encoder* pe, int32_t dir);
// 16x8 (`rows`) or 8x16 from the results of both partitions' searches:
// each partition's direction, references, vectors and prediction.
void md_code_partitions(avce_picture_encoder* pe, avce_mb_trial* best, bool rows);
// The chroma of the inter motion in the caches, predicted and coded (cbp
// starts from 0); the luma residual of pred_y, coded with the transform
// size the record names.
void md_code_inter_chroma(avce_picture_encoder* pe);
void md_code_inter_luma(avce_picture_encoder* pe);
// The luma of the same prediction again, at the other transform size: the
// differences the last coding formed are still in the residual block.
void md_code_inter_luma_again(avce_picture_encoder* pe);
// The rate-distortion choice of 8x8 block `block` among direct and the
// sub-shapes; leaves the choice coded and returns its coefficient cost.
// Only inside md_code_8x8, for the blocks in order.
int32_t md_decide_sub8x8(avce_picture_encoder* pe, int32_t block);
// P_8x8 / B_8x8; returns the summed motion cost of the motion-cost branch
// (0 when the sub-shapes are chosen by rate and distortion).
int32_t md_code_8x8(avce_picture_encoder* pe, avce_mb_trial* best);
// A few small luma levels are not worth their bits: with a summed
// coefficient cost of 5 or less the luma residual goes (cbp luma bits 0,
// reconstruction = prediction); returns 1 when it went.
int32_t md_drop_small_luma(avce_picture_encoder* pe, int32_t coeff_cost);
// Whole-macroblock direct motion through the per-block direct seam: 1 and
// the direct shape, directions, references and vectors in the caches when
// every 8x8 block can be predicted directly.
int32_t md_load_direct_mb(avce_picture_encoder* pe);
// Fills partition (x, y, w, h in 4x4 blocks) of the caches with direction
// `dir`; a list it does not use gets reference -1 and zero vectors.
void md_set_partition(avce_picture_encoder* pe, int32_t x, int32_t y, int32_t w, int32_t h,
                      int32_t dir, const int8_t ref[2], const int16_t (*mv)[2]);
