#pragma once
// The syntax elements of a CABAC macroblock as bins: each writer binarises
// its element as the standard does and codes every bin with the context
// slot of the layout (cabac_contexts.h). Context increments that depend on
// the neighbours come in from the caller, already counted in the way the
// slot groups are ordered. Every writer is a template on the coder: the
// arithmetic coder (avce_cabac) or the dry run that counts the same bins
// (avce_cabac_dry), instantiated for both.
#include <cstdint>

#include "cabac/cabac.h"
#include "cabac/cabac_contexts.h"

// Unary rest of coeff_abs_level_minus1 after its first bin, all at `state`:
// v < 13: v ones and a zero; else 13 ones and v - 13 in order-0 Exp-Golomb.
template <class C>
void cabac_write_abs_level_rest(C* c, uint8_t* state, uint32_t v);
// The Exp-Golomb suffix of order k in bypass bins.
template <class C>
void cabac_write_eg_suffix(C* c, int32_t k, uint32_t v);

// mb_qp_delta; `prev_nonzero`: the previous macroblock sent a nonzero one.
template <class C>
void cabac_write_mb_qp_delta(C* c, uint8_t* ctx, int32_t delta, int32_t prev_nonzero);
// One motion vector difference component: base slot cabac_slot_mvd_x or
// cabac_slot_mvd_y, `abs_sum` the sum of the neighbours' absolute values.
template <class C>
void cabac_write_mvd(C* c, uint8_t* ctx, int32_t base, int32_t abs_sum, int32_t mvd);
// Both components of one difference, x then y, on one run of the coder.
template <class C>
void cabac_write_mvd_pair(C* c, uint8_t* ctx, int32_t abs_sum_x, int32_t abs_sum_y, int32_t dx,
                          int32_t dy);
// ref_idx with ctxIdxInc `inc` (condA + 2 condB) for its first bin.
template <class C>
void cabac_write_ref_idx(C* c, uint8_t* ctx, int32_t inc, int32_t value);
// prev_intra_pred_mode_flag and rem_intra_pred_mode: code -1 the predicted
// mode, else the remaining mode 0..7.
template <class C>
void cabac_write_intra_pred_mode(C* c, uint8_t* ctx, int32_t code);
// The codes of a macroblock's 16 4x4 blocks (`step` 1) or 4 8x8 blocks
// (`step` 4, codes[0], codes[4], ...) in order, on one run of the coder.
template <class C>
void cabac_write_intra_pred_modes(C* c, uint8_t* ctx, const int8_t* codes, int32_t step);
// intra_chroma_pred_mode, `inc` the count of neighbours with a nonzero mode.
template <class C>
void cabac_write_chroma_pred_mode(C* c, uint8_t* ctx, int32_t inc, int32_t mode);
// coded_block_pattern. `nb_luma`: bit 0 the left neighbour's 8x8 block 1,
// bit 1 its block 3, bit 2 the upper neighbour's block 2, bit 3 its block 3,
// each set when that block counts as coded; `cbp_a`, `cbp_b` the
// neighbours' pattern bytes (0 unavailable, 0x2F I_PCM); chroma bins only
// when the format has chroma.
// The luma bin of 8x8 block k, its in-macroblock neighbours from `cbp`.
template <class C>
void cabac_write_cbp_bin(C* c, uint8_t* ctx, int32_t k, int32_t cbp, int32_t nb_luma);
template <class C>
void cabac_write_cbp(C* c, uint8_t* ctx, int32_t cbp, int32_t nb_luma, int32_t cbp_a, int32_t cbp_b,
                     bool chroma);

// Macroblock types. I slices: `inc` = condA + condB of the first bin.
// Shapes as the macroblock record codes them; intra 16x16 takes its cbp
// (luma 0 or 15, chroma 0..2) and prediction mode.
template <class C>
void cabac_write_mb_type_i(C* c, uint8_t* ctx, int32_t inc, int32_t shape, int32_t cbp,
                           int32_t i16_mode);
// P and B slices (slice_type 0 or 1). B: `inc` of the first bin, pred_dir of
// the first and the last 8x8 block for 16x16, 16x8 and 8x16.
template <class C>
void cabac_write_mb_type_pb(C* c, uint8_t* ctx, int32_t slice_type, int32_t inc, int32_t shape,
                            int32_t cbp, int32_t i16_mode, int32_t dir0, int32_t dir1);
// sub_mb_type from the record's code of the 8x8 block.
template <class C>
void cabac_write_sub_mb_type(C* c, uint8_t* ctx, int32_t slice_type, int32_t code);

// One residual block of category `cat` (0..5) from its entries (|level|,
// sign, zeros before it, in scan order). `cbf_inc` is condA + 2 condB of
// coded_block_flag (ignored for luma 8x8 blocks, which send none);
// `field` selects the field significance groups; `dc_inc` and `dc_last`
// are the chroma DC increments and last position.
template <class C>
void cabac_write_residual(C* c, uint8_t* ctx, int32_t cat, int32_t field, const uint32_t* entries,
                          uint32_t count, int32_t cbf_inc, const uint8_t* dc_inc, int32_t dc_last);

// The single-bin elements, inline so that the macroblock writer codes them
// in place rather than through a call per macroblock.
// mb_skip_flag; `n_skipped` counts the neighbours (A, B) that are skipped
// or missing, as the reversed slot group wants.
template <class C>
inline void cabac_write_skip_flag(C* c, uint8_t* ctx, int32_t n_skipped, int32_t skip) {
  cabac_encode_decision(c, skip != 0, ctx + cabac_slot_skip + n_skipped);
}
// mb_field_decoding_flag, `inc` the count of field pairs among left and upper.
template <class C>
inline void cabac_write_field_flag(C* c, uint8_t* ctx, int32_t inc, int32_t field) {
  cabac_encode_decision(c, field != 0, ctx + cabac_slot_field_flag + inc);
}
// transform_size_8x8_flag, `inc` the count of neighbours using the 8x8 transform.
template <class C>
inline void cabac_write_transform_8x8(C* c, uint8_t* ctx, int32_t inc, int32_t flag) {
  cabac_encode_decision(c, flag != 0, ctx + cabac_slot_t8x8 + inc);
}
