// Residual coding of blocks and macroblock components: forward transform,
// quantiser, coefficient lists and the reconstruction a decoder makes
// from the levels (full inverse, DC only, or the prediction unchanged).
#include "residual/block_cores.h"

#include <emmintrin.h>

#include <cstring>

#include "residual/coeff_lists.h"
#include "residual/dc_blocks.h"
#include "residual/quant_constants.h"
#include "residual/zero_macroblock.h"

namespace {

// The reconstruction of a 4x4 block whose coefficient 0 is its DC value.
void reconstruct4x4(const tq_block_env& env, uint32_t ac_count, const int32_t* coef,
                    const uint8_t* pred, uint8_t* recon) {
  if (ac_count)
    env.k->idct4x4_add(recon, pred, coef, 255);
  else if (coef[0])
    env.k->add_dc4x4(recon, pred, coef[0], 255);
  else if (!env.recon_holds_pred)
    env.b->copy_blk_4x4(recon, pred);
}

// Each luma 4x4 block's place in the 16x16 work blocks, by block index.
constexpr int16_t luma_block_offset[16] = {0,   4,   64,  68,  8,   12,  72,  76,
                                           128, 132, 192, 196, 136, 140, 200, 204};

// Bit 2p of the result for each pair of blocks 2p, 2p + 1 of `mask` with
// a level in either: the pairs side by side that a coder visits.
inline uint32_t pair_bits(uint32_t mask) { return (mask | mask >> 1) & 0x55555555u; }

// The inverse of a pair of 4x4 blocks side by side, by `two` (bit 0 the
// left block, bit 1 the right) of those with levels: both at once, or the
// one; dst, pred and coef at the left block's.
inline void inverse4x4(const tq_block_env& env, uint32_t two, uint8_t* dst, const uint8_t* pred,
                       const int32_t* coef) {
  if (two == 3) {
    env.k->idct4x4_add_pair(dst, pred, coef, 255);
    return;
  }
  const int32_t right = int32_t(two >> 1);
  env.k->idct4x4_add(dst + 4 * right, pred + 4 * right, coef + 16 * right, 255);
}

// Bit b8 for each quarter b8 of `levels` (bit 4 b8 + b for its block b)
// with a level in any of its blocks: each nibble folded into its low bit,
// then the four bits gathered by one product. Its terms land at distinct
// bit positions, so no carry reaches bits 12..15, where quarter b8's bit
// arrives shifted by 12 - 3 b8.
inline uint32_t quarters_with_levels(uint32_t levels) {
  uint32_t v = levels & 0xFFFF;
  v |= v >> 1;
  v |= v >> 2;
  return ((v & 0x1111u) * 0x1248u >> 12) & 15;
}

// Counts of records first .. first + N - 1 set to zero, written out:
// gcc keeps the loop otherwise.
template <int32_t N>
inline void clear_counts(avce_coeffs* c, int32_t first) {
#pragma GCC unroll 16
  for (int32_t b = 0; b < N; ++b) tq_count(c, first + b) = 0;
}

}  // namespace

tq_quantiser tq_make_quantiser(const int32_t* scale, const int32_t* round, int32_t n, int32_t qp) {
  tq_quantiser qz;
  qz.scale = scale;
  qz.round = round;
  qz.n = n;
  qz.qp = qp;
  qz.per = qp_per_table[qp];
  qz.rem = qp_rem_table[qp];
  return qz;
}

void tq_clear_luma_records(avce_coeffs* c) { clear_counts<16>(c, 0); }

void tq_no_luma_levels(const uint8_t* pred, uint8_t* recon, avce_coeffs* c) {
  clear_counts<16>(c, 0);
  // Rows of 16 bytes 16 apart: one run of 256 bytes.
  std::memcpy(recon, pred, 256);
}

void tq_intra16x16_no_levels(int16_t* resid, avce_coeffs* c) {
  tq_zero_mb::clear_residual16x16(resid);
  c->dc_count[0] = 0;
  clear_counts<16>(c, 0);
}

void tq_chroma420_no_levels(avce_coeffs* c) {
  c->dc_count[1] = c->dc_count[2] = 0;
  clear_counts<8>(c, 16);
}

int32_t tq_block4x4(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                    const uint8_t* pred, uint8_t* recon, uint32_t* record) {
  alignas(16) int32_t coef[16];
  alignas(16) int32_t level[16];
  if (!env.k->fquant4x4(coef, level, resid, qz.q(), qz.r(), qz.per + 15, qz.d(), qz.per)) {
    // Most blocks quantise to nothing and reconstruct to their prediction.
    record[0] = 0;
    env.b->copy_blk_4x4(recon, pred);
    return 0;
  }
  const uint32_t count = tq_scan_levels16(record + 1, level, *env.bits4x4, 0);
  record[0] = count;
  if (count)
    env.k->idct4x4_add(recon, pred, coef, 255);
  else
    env.b->copy_blk_4x4(recon, pred);
  return int32_t(count);
}

int32_t tq_block8x8(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                    const uint8_t* pred, uint8_t* recon, avce_coeffs* c, int32_t b8) {
  alignas(16) int32_t coef[64];
  alignas(16) uint32_t packed[64];
  if (!env.k->fquant8x8(coef, packed, resid, qz.q(), qz.r(), qz.per + 16, qz.d(), qz.per)) {
    // No level: the block's records are empty and it reconstructs to its
    // prediction.
    tq_count(c, 4 * b8) = 0;
    if (!env.cabac)
      for (int32_t r = 1; r < 4; ++r) tq_count(c, 4 * b8 + r) = 0;
    env.b->copy_blk_8x8(recon, pred);
    return 0;
  }
  const uint32_t count = tq_deal_8x8(c, b8, packed, env.scan8x8, env.cabac != 0);
  if (count)
    env.k->idct8x8_add(recon, pred, coef, 255);
  else
    env.b->copy_blk_8x8(recon, pred);
  return int32_t(count);
}

int32_t tq_quarter4x4(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                      const uint8_t* pred, uint8_t* recon, avce_coeffs* c, int32_t b8) {
  alignas(16) int32_t coef[64], level[64];
  int32_t dc[4];
  const uint32_t m =
      env.k->fquant4x4x4(coef, level, dc, resid, qz.q(), qz.r(), qz.per + 15, qz.d(), qz.per) & 15;
  if (!m) {
    for (int32_t b = 0; b < 4; ++b) tq_count(c, 4 * b8 + b) = 0;
    env.b->copy_blk_8x8(recon, pred);
    return 0;
  }
  int32_t total = 0;
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t off = 64 * (b / 2) + 4 * (b % 2);
    uint32_t count = 0;
    if ((m >> b) & 1) {
      count = tq_scan_levels16(tq_entries(c, 4 * b8 + b), level + 16 * b, *env.bits4x4, 0);
      env.k->idct4x4_add(recon + off, pred + off, coef + 16 * b, 255);
    } else {
      env.b->copy_blk_4x4(recon + off, pred + off);
    }
    tq_count(c, 4 * b8 + b) = count;
    total += int32_t(count);
  }
  return total;
}

uint32_t tq_inter_luma4x4(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                          const uint8_t* pred, uint8_t* recon, avce_coeffs* c) {
  // All four quarters through the forward kernel first: most predicted
  // macroblocks quantise to nothing, which then costs one copy of the
  // prediction (none when the caller made it) and no per-block work.
  alignas(16) int32_t coef[4][64], level[4][64];
  int32_t dc[16];
  const uint32_t bits = env.k->fquant4x4x16(coef[0], level[0], dc, resid, qz.q(), qz.r(),
                                            qz.per + 15, qz.d(), qz.per);
  // Only the blocks with a level are visited, by the set bits of the
  // mask, a pair side by side at a time (one inverse when both have
  // levels): a test per block would mispredict on most macroblocks. Every
  // other block keeps a zero count and its prediction.
  clear_counts<16>(c, 0);
  if (!env.recon_holds_pred) env.b->copy_blk_16x16(recon, pred);
  const uint32_t levels = bits & 0xFFFF;
  for (uint32_t m = pair_bits(levels); m; m &= m - 1) {
    const int32_t first = __builtin_ctz(m);
    const uint32_t two = (levels >> first) & 3;
    for (uint32_t b = two; b; b &= b - 1) {
      const int32_t blk = first + __builtin_ctz(b);
      tq_count(c, blk) = tq_scan_levels16(tq_entries(c, blk), level[0] + 16 * blk, *env.bits4x4, 0);
    }
    inverse4x4(env, two, recon + luma_block_offset[first], pred + luma_block_offset[first],
               coef[0] + 16 * first);
  }
  return quarters_with_levels(levels);
}

uint32_t tq_inter_luma8x8(const tq_block_env& env, const tq_quantiser& qz, const int16_t* resid,
                          const uint8_t* pred, uint8_t* recon, avce_coeffs* c) {
  // As the 4x4 path: the four blocks through the forward kernel first,
  // which also hands back where their levels are.
  alignas(16) int32_t coef[4][64];
  alignas(16) uint32_t packed[4][64];
  uint64_t raster[4];
  const uint32_t any = env.k->fquant8x8x4(coef[0], packed[0], raster, resid, qz.q(), qz.r(),
                                          qz.per + 16, qz.d(), qz.per);
  if (!any) {
    clear_counts<16>(c, 0);
    if (!env.recon_holds_pred) env.b->copy_blk_16x16(recon, pred);
    return 0;
  }
  // Each row of two blocks: one inverse for both when both have levels,
  // else block by block.
  for (int32_t row = 0; row < 2; ++row) {
    const int32_t first = 2 * row;
    if (((any >> first) & 3) == 3) {
      for (int32_t b8 = first; b8 < first + 2; ++b8)
        tq_deal_8x8_raster(c, b8, packed[b8], raster[b8], env.scan8x8, env.cabac != 0);
      env.k->idct8x8_add_pair(recon + 128 * row, pred + 128 * row, coef[first], 255);
      continue;
    }
    for (int32_t b8 = first; b8 < first + 2; ++b8) {
      const int32_t off = 128 * row + 8 * (b8 & 1);
      if ((any >> b8) & 1) {
        tq_deal_8x8_raster(c, b8, packed[b8], raster[b8], env.scan8x8, env.cabac != 0);
        env.k->idct8x8_add(recon + off, pred + off, coef[b8], 255);
      } else {
        tq_count(c, 4 * b8) = 0;
        if (!env.cabac)
          for (int32_t b = 1; b < 4; ++b) tq_count(c, 4 * b8 + b) = 0;
        if (!env.recon_holds_pred) env.b->copy_blk_8x8(recon + off, pred + off);
      }
    }
  }
  return any;
}

int32_t tq_intra16x16_luma(const tq_block_env& env, const tq_quantiser& qz, int32_t qp_y,
                           const int16_t* resid, const uint8_t* pred, uint8_t* recon,
                           avce_coeffs* c) {
  // Coefficients and levels of the 16 blocks in luma4x4BlkIdx order: each
  // 8x8 quarter goes through the forward kernel at once. The AC levels do
  // not depend on the DC path, which only replaces coefficient 0.
  alignas(16) int32_t coef[256], ac_level[256];
  alignas(16) int32_t quarter_dc[16], level[16];
  int32_t f[16];
  const uint32_t ac_mask = env.k->fquant4x4x16(coef, ac_level, quarter_dc, resid, qz.q(), qz.r(),
                                               qz.per + 15, qz.d(), qz.per) >>
                           16;
  // Under CAVLC a DC level beyond the limit would need a longer level
  // prefix than the profiles without high bit depth allow; only the
  // lowest QPs can reach it.
  const int32_t limit = !env.cabac && qp_y < 10 ? tq_cavlc_dc_limit : 0;
  c->dc_count[0] = env.k->dc4x4_quant(level, quarter_dc, qz.q()[0], qz.r()[0], qz.per + 16, limit)
                       ? tq_scan_levels16(c->dc_list[0], level, *env.bits4x4, 0)
                       : 0;
  clear_counts<16>(c, 0);
  if (!env.recon_holds_pred) env.b->copy_blk_16x16(recon, pred);
  if (!ac_mask && !c->dc_count[0]) return 0;  // every block is its prediction
  // The DC levels' share of each block, by block index; all zero without
  // a DC level.
  int32_t dcy[16] = {};
  if (c->dc_count[0]) {
    tq_dc4x4_inverse(f, level);
    const int32_t d0 = qz.d()[0];
    for (int i = 0; i < 16; ++i)
      dcy[tq_luma_block_index(i / 4, i % 4)] =
          int32_t(((uint32_t(f[i]) * uint32_t(d0)) << qz.per) + 32) >> 6;
  }
  // Blocks with an AC level, by the set bits of the mask a pair at a time
  // (a test per block would mispredict); then those with only their DC
  // share.
  for (uint32_t m = pair_bits(ac_mask); m; m &= m - 1) {
    const int32_t first = __builtin_ctz(m);
    const uint32_t two = (ac_mask >> first) & 3;
    for (uint32_t b = two; b; b &= b - 1) {
      const int32_t blk = first + __builtin_ctz(b);
      tq_count(c, blk) = tq_scan_levels16(tq_entries(c, blk), ac_level + 16 * blk, *env.bits4x4, 1);
      coef[16 * blk] = dcy[blk];
    }
    inverse4x4(env, two, recon + luma_block_offset[first], pred + luma_block_offset[first],
               coef + 16 * first);
  }
  if (c->dc_count[0])
    for (uint32_t m = ~ac_mask & 0xFFFF; m; m &= m - 1) {
      const int32_t blk = __builtin_ctz(m), off = luma_block_offset[blk];
      if (dcy[blk]) env.k->add_dc4x4(recon + off, pred + off, dcy[blk], 255);
    }
  return ac_mask ? 15 : 0;
}

namespace {

// The lists and reconstruction of 4:2:0 component k once its levels are
// known; dc_count is the count of its DC list, `level` its DC levels.
void chroma420_tail(const tq_block_env& env, const tq_quantiser& qz, int32_t* coef,
                    const int32_t* ac_level, uint32_t ac_mask, const int32_t* level,
                    uint32_t dc_count, const uint8_t* pred, uint8_t* recon, avce_coeffs* c,
                    int32_t k) {
  c->dc_count[1 + k] = dc_count;
  for (int32_t bb = 0; bb < 4; ++bb) tq_count(c, 16 + 4 * k + bb) = 0;
  if (!env.recon_holds_pred) env.b->copy_blk_8x8(recon, pred);
  if (!ac_mask && !dc_count) return;
  int32_t dcc[4] = {};
  if (dc_count) {
    int32_t f[4];
    tq_dc2x2(f, level);
    const int32_t d0 = qz.d()[0];
    for (int i = 0; i < 4; ++i) dcc[i] = int32_t((uint32_t(f[i]) * uint32_t(d0)) << qz.per) >> 5;
  }
  // As the intra 16x16 luma: blocks with an AC level by the mask's set
  // bits, then those with only their DC share.
  for (uint32_t m = pair_bits(ac_mask); m; m &= m - 1) {
    const int32_t first = __builtin_ctz(m), off = 32 * first;
    const uint32_t two = (ac_mask >> first) & 3;
    for (uint32_t b = two; b; b &= b - 1) {
      const int32_t i = first + __builtin_ctz(b), rec = 16 + 4 * k + i;
      tq_count(c, rec) = tq_scan_levels16(tq_entries(c, rec), ac_level + 16 * i, *env.bits4x4, 1);
      coef[16 * i] = dcc[i];
    }
    inverse4x4(env, two, recon + off, pred + off, coef + 16 * first);
  }
  if (dc_count)
    for (uint32_t m = ~ac_mask & 15; m; m &= m - 1) {
      const int32_t i = __builtin_ctz(m), off = 64 * (i / 2) + 4 * (i % 2);
      if (dcc[i]) env.k->add_dc4x4(recon + off, pred + off, dcc[i], 255);
    }
}

}  // namespace

int32_t tq_chroma420(const tq_block_env& env, const tq_quantiser* qz, const int32_t* qp_c,
                     const int16_t* const* resid, const uint8_t* const* pred, uint8_t* const* recon,
                     avce_coeffs* c) {
  // Both components through the forward kernel and the DC quantiser
  // first: most predicted macroblocks keep no chroma level at all.
  alignas(16) int32_t coef[2][64], ac_level[2][64];
  int32_t dc[2][4], level[2][4];
  uint32_t ac_mask[2], dc_any[2];
  for (int32_t k = 0; k < 2; ++k) {
    ac_mask[k] = env.k->fquant4x4x4(coef[k], ac_level[k], dc[k], resid[k], qz[k].q(), qz[k].r(),
                                    qz[k].per + 15, qz[k].d(), qz[k].per) >>
                 4;
    // The level limit guards what CAVLC can code; it follows the chroma
    // QP, which a negative chroma offset can hold low at higher luma QPs.
    const int32_t limit = !env.cabac && qp_c[k] < 4 ? tq_cavlc_dc_limit : 0;
    dc_any[k] =
        env.k->dc2x2_quant(level[k], dc[k], qz[k].q()[0], qz[k].r()[0], qz[k].per + 16, limit);
  }
  if (!(ac_mask[0] | ac_mask[1] | dc_any[0] | dc_any[1])) {
    c->dc_count[1] = c->dc_count[2] = 0;
    clear_counts<8>(c, 16);
    if (!env.recon_holds_pred) {
      env.b->copy_blk_8x8(recon[0], pred[0]);
      env.b->copy_blk_8x8(recon[1], pred[1]);
    }
    return 0;
  }
  uint32_t dc_counts = 0;
  for (int32_t k = 0; k < 2; ++k) {
    const uint32_t dc_count = dc_any[k] ? tq_scan_levels4(c->dc_list[1 + k], level[k]) : 0;
    dc_counts |= dc_count;
    chroma420_tail(env, qz[k], coef[k], ac_level[k], ac_mask[k], level[k], dc_count, pred[k],
                   recon[k], c, k);
  }
  if (ac_mask[0] | ac_mask[1]) return 2;
  return dc_counts ? 1 : 0;
}

int32_t tq_chroma_component(const tq_block_env& env, const tq_quantiser& qz, int32_t qp_c,
                            int32_t chroma_format_idc, int32_t blocks_8x8, const int16_t* resid,
                            const uint8_t* pred, uint8_t* recon, avce_coeffs* c, int32_t k,
                            int32_t cbp_in) {
  // Two columns of 4x4 blocks, one or two 8x8 rows: the formats the engine
  // codes this way (4:4:4 is refused by the parameter check).
  if (blocks_8x8 > 2) blocks_8x8 = 2;
  // Raster order of blocks is the forward kernel's order within each 8x8
  // row of the component.
  alignas(16) int32_t coef[128], ac_level[128];
  int32_t dc[8] = {}, f[8] = {}, level[8] = {}, dcc[8] = {};
  uint32_t ac_mask = 0;
  for (int r8 = 0; r8 < blocks_8x8; ++r8)
    ac_mask |= (env.k->fquant4x4x4(coef + 64 * r8, ac_level + 64 * r8, dc + 4 * r8,
                                   resid + 128 * r8, qz.q(), qz.r(), qz.per + 15, qz.d(), qz.per) >>
                4)
               << (4 * r8);
  uint32_t dc_count = 0;
  if (chroma_format_idc == 1) {
    // The level limit guards what CAVLC can code; it follows the chroma
    // QP, which a negative chroma offset can hold low at higher luma QPs.
    const int32_t limit = !env.cabac && qp_c < 4 ? tq_cavlc_dc_limit : 0;
    if (env.k->dc2x2_quant(level, dc, qz.q()[0], qz.r()[0], qz.per + 16, limit))
      dc_count = tq_scan_levels4(c->dc_list[1 + k], level);
    if (dc_count) {
      tq_dc2x2(f, level);
      const int32_t d0 = qz.d()[0];
      for (int i = 0; i < 4; ++i) dcc[i] = int32_t((uint32_t(f[i]) * uint32_t(d0)) << qz.per) >> 5;
    }
  } else if (chroma_format_idc == 2) {
    tq_dc2x4(f, dc);
    // The DC block steps three QPs further; the tables stop at 51, so its
    // split and rounding term are taken from qP + 3 directly.
    const int32_t qp_dc = qz.qp + 3, per = qp_dc / 6, rem = qp_dc % 6;
    const int32_t q0 = qz.scale[16 * rem], d0 = qz.scale[16 * (6 + rem)];
    const int32_t r0 = qz.round[0] << per;
    for (int i = 0; i < 8; ++i) level[i] = tq_quant_dc(f[i], q0, r0, per + 16, 0);
    dc_count = tq_scan_levels(c->dc_list[1 + k], level, avce_chroma_dc_scan_422, 0, 8);
    if (dc_count) {
      tq_dc2x4(f, level);
      for (int i = 0; i < 8; ++i)
        dcc[i] = int32_t(((uint32_t(f[i]) * uint32_t(d0)) << per) + 32) >> 6;
    }
  }
  c->dc_count[1 + k] = dc_count;
  if (!ac_mask && !dc_count) {
    // No level at all: the component reconstructs to its prediction.
    for (int32_t r8 = 0; r8 < blocks_8x8; ++r8)
      for (int32_t bb = 0; bb < 4; ++bb) tq_count(c, 16 + 8 * r8 + 4 * k + bb) = 0;
    (blocks_8x8 == 2 ? env.b->copy_blk_8x16 : env.b->copy_blk_8x8)(recon, pred);
    return cbp_in;
  }
  for (int r8 = 0; r8 < blocks_8x8; ++r8)
    for (int bb = 0; bb < 4; ++bb) {
      const int32_t i = 4 * r8 + bb;  // raster: block row 2 r8 + bb / 2, column bb % 2
      const int32_t rec = 16 + 8 * r8 + 4 * k + bb;
      const uint32_t count =
          (ac_mask >> i) & 1
              ? tq_scan_levels16(tq_entries(c, rec), ac_level + 16 * i, *env.bits4x4, 1)
              : 0;
      tq_count(c, rec) = count;
      int32_t* bc = coef + 16 * i;
      bc[0] = dcc[i];
      const int32_t off = 64 * (i / 2) + 4 * (i % 2);
      reconstruct4x4(env, count, bc, pred + off, recon + off);
    }
  if (ac_mask) return 2;
  if (dc_count) return cbp_in > 1 ? cbp_in : 1;
  return cbp_in;
}
