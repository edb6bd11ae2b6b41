#pragma once
// The residual coders of one block or one macroblock component over plain
// pointers: transform, quantise, list, reconstruct. Residuals are int16
// and samples bytes, all in rows of 16 entries.
#include <cstdint>

#include "kernels/block_kernels.h"
#include "residual/coeff_area.h"
#include "residual/coeff_lists.h"
#include "residual/tq_kernels.h"

// One quantiser slot at one qP: the slot's scale tables (Q[6][n] then
// D[6][n]) and rounding rows ([9][n]).
struct tq_quantiser {
  const int32_t* scale;
  const int32_t* round;
  int32_t n;  // 16 or 64 positions
  int32_t qp, per, rem;

  const int32_t* q() const { return scale + n * rem; }
  const int32_t* d() const { return scale + n * (6 + rem); }
  const int32_t* r() const { return round + n * per; }
};

tq_quantiser tq_make_quantiser(const int32_t* scale, const int32_t* round, int32_t n, int32_t qp);

// What every block coder of a macroblock shares.
struct tq_block_env {
  const avce_tq_kernels* k;
  const avce_block_kernels* b;
  const uint8_t* scan4x4;
  const uint8_t* scan8x8;
  int32_t cabac;
  // scan4x4 with its bits, for the blocks' lists.
  const tq_scan_bits* bits4x4;
  // Set when the caller has already copied the prediction into the
  // reconstruction (while comparing the two): the macroblock coders then
  // write only the blocks that have levels.
  bool recon_holds_pred = false;
};

// A 4x4 block into `record` (count and 16 entries); returns the count.
int32_t tq_block4x4(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                    const uint8_t* pred, uint8_t* recon, uint32_t* record);
// An 8x8 block of residuals of 8-bit samples into the records of b8.
// Returns the total count.
int32_t tq_block8x8(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                    const uint8_t* pred, uint8_t* recon, avce_coeffs* c, int32_t b8);
// The four 4x4 blocks of 8x8 block b8 (their residual, prediction and
// reconstruction at the 8x8 block's first sample) into records 4 b8 ..
// 4 b8 + 3; returns the total count.
int32_t tq_quarter4x4(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                      const uint8_t* pred, uint8_t* recon, avce_coeffs* c, int32_t b8);
// The 16 4x4 blocks of an inter macroblock's luma into records 0..15;
// returns the cbp bits of the 8x8 blocks with a level.
uint32_t tq_inter_luma4x4(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                          const uint8_t* pred, uint8_t* recon, avce_coeffs* c);
// The same with the 8x8 transform: blocks 0..3 into the records of each.
uint32_t tq_inter_luma8x8(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                          const uint8_t* pred, uint8_t* recon, avce_coeffs* c);
// Intra 16x16 luma from its residual: DC and AC lists and reconstruction.
// `qp_y` (without the bit-depth offset) decides the CAVLC level limit.
// Returns the luma cbp bits, 15 or 0.
int32_t tq_intra16x16_luma(const tq_block_env& env, const tq_quantiser& qz, int32_t qp_y,
                           const int16_t* resid, const uint8_t* pred, uint8_t* recon,
                           avce_coeffs* c);
// One chroma component k of a 4:2:0 (format 1) or 4:2:2 (format 2)
// macroblock; other formats code no DC. `qp_c` (without the bit-depth
// offset) decides the CAVLC level limit of the 4:2:0 DC. Returns the
// chroma cbp after this component.
int32_t tq_chroma_component(const tq_block_env& env, const tq_quantiser& qz, int32_t qp_c,
                            int32_t chroma_format_idc, int32_t blocks_8x8, const int16_t* resid,
                            const uint8_t* pred, uint8_t* recon, avce_coeffs* c, int32_t k,
                            int32_t cbp_in);

// Both components of a 4:2:0 macroblock (Cb then Cr in each array);
// returns the chroma cbp. The same as tq_chroma_component for k = 0
// then 1.
int32_t tq_chroma420(const tq_block_env& env, const tq_quantiser* qz, const int32_t* qp_c,
                     const int16_t* const* resid, const uint8_t* const* pred, uint8_t* const* recon,
                     avce_coeffs* c);
// A macroblock's luma without a level: empty records 0..15 and the
// prediction as its reconstruction.
void tq_no_luma_levels(const uint8_t* pred, uint8_t* recon, avce_coeffs* c);
// Empty records 0..15, for luma without a level whose prediction the
// caller has copied.
void tq_clear_luma_records(avce_coeffs* c);
// Intra 16x16 luma from a zero residual, which it stores in resid: empty
// records and DC list (the caller copies the prediction).
void tq_intra16x16_no_levels(int16_t* resid, avce_coeffs* c);
// A 4:2:0 macroblock's chroma without a level: empty DC lists and records
// 16..23 (the caller copies the predictions).
void tq_chroma420_no_levels(avce_coeffs* c);
// luma4x4BlkIdx of the 4x4 block at block row r, block column col.
constexpr int32_t tq_luma_block_index(int32_t r, int32_t col) {
  return 4 * (2 * (r / 2) + col / 2) + 2 * (r % 2) + col % 2;
}
