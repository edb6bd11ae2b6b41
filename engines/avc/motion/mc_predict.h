#pragma once
// Inter prediction of the macroblock being coded from its shape, sub-shapes,
// directions, reference indices and vectors in the caches: luma into
// pred_y, chroma into pred_cb and pred_cr, partition by partition, weighted
// where the slice says so. Directions: 0 list 0, 1 list 1, 2 both.
#include <cstdint>

struct avce_picture_encoder;

// The whole macroblock from the reconstructed references.
void mc_predict_luma(avce_picture_encoder* pe);
void mc_predict_luma_16x16(avce_picture_encoder* pe, int32_t dir);
// 8x8 block `block` (0..3) with one vector per list.
void mc_predict_luma_8x8(avce_picture_encoder* pe, int32_t dir, int32_t block);
// 8x8 block `block` as four 4x4 blocks, each with its own vectors (one
// 8x8 prediction where they share them).
void mc_predict_luma_4x4s(avce_picture_encoder* pe, int32_t block, int32_t dir);
// The same as mc_predict_luma from the references' source pictures.
void mc_predict_source(avce_picture_encoder* pe);

void mc_predict_chroma(avce_picture_encoder* pe);
// A rectangle of x, y, width, height in 4x4 luma blocks, with the vectors of
// its top-left block.
void mc_predict_chroma_block(avce_picture_encoder* pe, int32_t x, int32_t y, int32_t w, int32_t h,
                             int32_t dir);
