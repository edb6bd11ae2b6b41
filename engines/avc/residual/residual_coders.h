#pragma once
// The residual coders of the macroblock being coded: they read the work
// blocks of the picture encoder and the macroblock's QPs, and leave the
// coefficient lists, the reconstruction and the cbp bits.
#include <cstdint>

#include "decision/macroblock.h"
#include "residual/block_cores.h"
#include "residual/coeff_area.h"

struct avce_picture_encoder;

static_assert(sizeof(avce_coeffs) == avce_mb_coeffs_max);

// The coefficient area of the macroblock record.
inline avce_coeffs* tq_mb_coeffs(avce_macroblock* mb) {
  return reinterpret_cast<avce_coeffs*>(mb->coeffs);
}
inline const avce_coeffs* tq_mb_coeffs(const avce_macroblock* mb) {
  return reinterpret_cast<const avce_coeffs*>(mb->coeffs);
}

// Kinds of luma block.
enum : int32_t { tq_intra = 0, tq_inter = 1 };

// The 4x4 block at luma offset (x, y) from resid_y, predicted by `pred`
// (rows 16 bytes apart); returns its count of nonzero levels.
int32_t tq_code_luma4x4(avce_picture_encoder* pe, int32_t x, int32_t y, int32_t kind,
                        const uint8_t* pred);
// 8x8 block b8 from resid_y (which it overwrites); returns its count.
int32_t tq_code_luma8x8(avce_picture_encoder* pe, int32_t b8, int32_t kind, const uint8_t* pred);
// What every intra luma block of one transform size shares within the
// macroblock at its QP, set up once for the many blocks and mode trials.
struct tq_luma_coder {
  tq_block_env env;
  tq_quantiser qz;
};
tq_luma_coder tq_intra4x4_coder(const avce_picture_encoder* pe);
tq_luma_coder tq_intra8x8_coder(const avce_picture_encoder* pe);
// tq_code_luma4x4 and tq_code_luma8x8 of intra blocks with that set-up,
// from the residual of src_y and `pred`, which they form in resid_y first.
int32_t tq_code_intra4x4_from(avce_picture_encoder* pe, const tq_luma_coder& c, int32_t x,
                              int32_t y, const uint8_t* pred);
int32_t tq_code_intra8x8_from(avce_picture_encoder* pe, const tq_luma_coder& c, int32_t b8,
                              const uint8_t* pred);
// 8x8 block b8 of an inter macroblock with its transform size; sets its cbp
// bit and returns the cost of its levels (tq_entries_cost).
int32_t tq_code_inter8x8(avce_picture_encoder* pe, int32_t b8);
// The luma of an inter macroblock: four cbp bits; a trial waits.
void tq_code_inter_luma(avce_picture_encoder* pe);
// The same from src_y and pred_y, whose difference it leaves in resid_y
// (as diff_blk_16x16 then tq_code_inter_luma).
void tq_code_inter_prediction(avce_picture_encoder* pe);
// Intra 16x16 luma from src_y and `pred`.
void tq_code_intra16x16(avce_picture_encoder* pe, const uint8_t* pred);
// Chroma component k (0 Cb, 1 Cr) given the chroma cbp so far; returns it
// with this component.
uint8_t tq_code_chroma_component(avce_picture_encoder* pe, int32_t k, int32_t cbp);
// Both chroma components: cbp bits 4..5.
void tq_code_chroma(avce_picture_encoder* pe);
