// The macroblock's residual coders on the picture encoder's work blocks:
// the slot by kind and shape, the QP of the component, the scans of frame
// or field coding, then the block coders.
#include "residual/residual_coders.h"

#include "picture/picture_encoder.h"
#include "residual/block_cores.h"
#include "residual/coeff_lists.h"
#include "residual/quant_constants.h"
#include "residual/quant_tables.h"
#include "residual/zero_macroblock.h"
#include "setup/scaling_lists.h"
#include "support/avce_routines.h"

namespace {

// Gathers what the block coders need that does not depend on QP. The frame or field choice sets
// the scans and the 4x4 scan bits together, so they must stay in step. Callers that have already
// copied the prediction into the reconstruction set recon_holds_pred on the result themselves.
tq_block_env block_env(const avce_picture_encoder* pe) {
  const avce_routines& rt = avce_rt();
  tq_block_env env;
  env.k = &rt.tq;
  env.b = &rt.block;
  env.scan4x4 = pe->field_coded ? avce_field_scan_4x4 : avce_zigzag_4x4;
  env.scan8x8 = pe->field_coded ? avce_field_scan_8x8 : avce_zigzag_8x8;
  env.cabac = pe->pps.entropy_coding_mode_flag;
  env.bits4x4 = pe->field_coded ? &tq_field_bits : &tq_zigzag_bits;
  return env;
}

// The slot's address covers both factor sets, Q and then D, as tq_build_scale4x4 lays them out.
// The bit-depth offset is added here, so mb.qp itself stays without it.
tq_quantiser luma4x4(const avce_picture_encoder* pe, int32_t slot) {
  return tq_make_quantiser(&pe->quant_scale4x4[slot][0][0][0], &pe->quant_round4x4[slot][0][0], 16,
                           pe->mb.qp + pe->qp_bd_offset_y);
}

// Reads mb_shape as it stands, so the shape must be set before chroma is coded, or the chroma
// slots are chosen for the wrong prediction.
bool intra_shape(const avce_picture_encoder* pe) { return (pe->mb.mb_shape & 0xC0) != 0; }

// Expects the residual to be in resid_y already; x and y are multiples of 4 in samples.
int32_t luma4x4_at(avce_picture_encoder* pe, const tq_block_env& env, const tq_quantiser& qz,
                   int32_t x, int32_t y, const uint8_t* pred) {
  const int32_t blk = tq_luma_block_index(y / 4, x / 4);
  // The record handed to the block coder starts one word ahead of the block's entries.
  uint32_t* record = tq_entries(tq_mb_coeffs(&pe->mb), blk) - 1;
  // Rows are 16 samples apart in both residual and reconstruction: x = 4, y = 8 gives 132.
  const int32_t off = 16 * y + x;
  return tq_block4x4(env, qz, pe->resid_y + off, pred, pe->recon_y + off, record);
}

tq_quantiser luma8x8(const avce_picture_encoder* pe, int32_t kind) {
  return tq_make_quantiser(&pe->quant_scale8x8[kind][0][0][0], &pe->quant_round8x8[kind][0][0], 64,
                           pe->mb.qp + pe->qp_bd_offset_y);
}

int32_t luma8x8_at(avce_picture_encoder* pe, const tq_block_env& env, const tq_quantiser& qz,
                   int32_t b8, const uint8_t* pred) {
  // Raster position of the 8x8 block: b8 = 3 gives 128 + 8 = 136.
  const int32_t off = 16 * 8 * (b8 / 2) + 8 * (b8 % 2);
  return tq_block8x8(env, qz, pe->resid_y + off, pred, pe->recon_y + off, tq_mb_coeffs(&pe->mb),
                     b8);
}

// The quantiser of an inter macroblock's luma for its transform size.
tq_quantiser inter_quantiser(const avce_picture_encoder* pe) {
  return pe->mb.transform_8x8 ? luma8x8(pe, tq_inter) : luma4x4(pe, avce_slot_y_inter);
}

// Codes inter 8x8 block b8 and sets its cbp bit; returns its total count.
int32_t inter8x8(avce_picture_encoder* pe, const tq_block_env& env, const tq_quantiser& qz,
                 int32_t b8) {
  // Cleared first, so that a bit left by an earlier coding of this block does not survive when the
  // count comes out zero.
  pe->mb.cbp &= uint8_t(~(1u << b8));
  const int32_t x8 = 8 * (b8 % 2), y8 = 8 * (b8 / 2);
  int32_t count = 0;
  if (pe->mb.transform_8x8) {
    count = luma8x8_at(pe, env, qz, b8, pe->pred_y + 16 * y8 + x8);
  } else {
    const int32_t off = 16 * y8 + x8;
    // The four 4x4 blocks share one quantiser, which must be the 4x4 one; inter_quantiser picks it
    // from the same transform_8x8 flag.
    count = tq_quarter4x4(env, qz, pe->resid_y + off, pe->pred_y + off, pe->recon_y + off,
                          tq_mb_coeffs(&pe->mb), b8);
  }
  if (count) pe->mb.cbp |= uint8_t(1u << b8);
  return count;
}

}  // namespace

int32_t tq_code_luma4x4(avce_picture_encoder* pe, int32_t x, int32_t y, int32_t kind,
                        const uint8_t* pred) {
  const tq_block_env env = block_env(pe);
  return luma4x4_at(pe, env, luma4x4(pe, kind ? avce_slot_y_inter : avce_slot_y_intra), x, y, pred);
}

int32_t tq_code_luma8x8(avce_picture_encoder* pe, int32_t b8, int32_t kind, const uint8_t* pred) {
  return luma8x8_at(pe, block_env(pe), luma8x8(pe, kind ? tq_inter : tq_intra), b8, pred);
}

// The quantiser is made from mb.qp at the time of the call, so the coder has to be made again once
// the QP changes.
tq_luma_coder tq_intra4x4_coder(const avce_picture_encoder* pe) {
  return {block_env(pe), luma4x4(pe, avce_slot_y_intra)};
}

tq_luma_coder tq_intra8x8_coder(const avce_picture_encoder* pe) {
  return {block_env(pe), luma8x8(pe, tq_intra)};
}

int32_t tq_code_intra4x4_from(avce_picture_encoder* pe, const tq_luma_coder& c, int32_t x,
                              int32_t y, const uint8_t* pred) {
  const int32_t off = 16 * y + x;
  // The difference has to be in resid_y before luma4x4_at runs, since that reads its input from
  // there.
  c.env.b->diff_blk_4x4(pe->resid_y + off, pe->src_y + off, pred);
  return luma4x4_at(pe, c.env, c.qz, x, y, pred);
}

int32_t tq_code_intra8x8_from(avce_picture_encoder* pe, const tq_luma_coder& c, int32_t b8,
                              const uint8_t* pred) {
  const int32_t off = 16 * 8 * (b8 / 2) + 8 * (b8 % 2);
  c.env.b->diff_blk_8x8(pe->resid_y + off, pe->src_y + off, pred);
  return luma8x8_at(pe, c.env, c.qz, b8, pred);
}

int32_t tq_code_inter8x8(avce_picture_encoder* pe, int32_t b8) {
  const tq_block_env env = block_env(pe);
  if (!inter8x8(pe, env, inter_quantiser(pe), b8)) return 0;
  const avce_coeffs* c = tq_mb_coeffs(&pe->mb);
  // With CABAC an 8x8 transform keeps its levels in one list, at the first of the block's four
  // records. Otherwise the levels are spread over all four records and the costs are summed.
  if (pe->mb.transform_8x8 && env.cabac)
    return tq_entries_cost(tq_entries(c, 4 * b8), tq_count(c, 4 * b8));
  int32_t cost = 0;
  for (int32_t r = 4 * b8; r < 4 * b8 + 4; ++r)
    cost += tq_entries_cost(tq_entries(c, r), tq_count(c, r));
  return cost;
}

namespace {

// The rounding terms of the inter luma quantiser at the macroblock's QP,
// with the shift of its transform size.
struct inter_rounds {
  const int32_t* round;
  int32_t n, shift;
};

// Picks the rounding row and shift that the quantiser would use, so the caller can tell whether a
// zero coefficient stays zero. At QP 28 with no bit-depth offset, per is 4: the largest 4x4 term
// is 430 << 8 = 110080, below 1 << 19. The 8x8 terms are built one bit higher, hence per + 16.
inter_rounds inter_luma_rounds(const avce_picture_encoder* pe) {
  const int32_t t8 = pe->mb.transform_8x8;
  const int32_t per = qp_per_table[pe->mb.qp + pe->qp_bd_offset_y];
  if (t8) return {pe->quant_round8x8[tq_inter][per], 64, per + 16};
  return {pe->quant_round4x4[avce_slot_y_inter][per], 16, per + 15};
}

// Takes the prediction as the reconstruction and leaves empty records. The upper cbp bits belong
// to chroma and are kept.
void inter_luma_without_levels(avce_picture_encoder* pe) {
  tq_no_luma_levels(pe->pred_y, pe->recon_y, tq_mb_coeffs(&pe->mb));
  pe->mb.cbp &= 0xF0;
  pe->md_pending = 1;
}

// Codes whatever is in resid_y. Pass recon_holds_pred as true only when recon_y already has the
// whole prediction.
void inter_luma_levels(avce_picture_encoder* pe, bool recon_holds_pred) {
  tq_block_env env = block_env(pe);
  env.recon_holds_pred = recon_holds_pred;
  const tq_quantiser qz = inter_quantiser(pe);
  // The coder and the quantiser must agree on the transform size; both follow mb.transform_8x8.
  const uint32_t bits = (pe->mb.transform_8x8 ? tq_inter_luma8x8 : tq_inter_luma4x4)(
      env, qz, pe->resid_y, pe->pred_y, pe->recon_y, tq_mb_coeffs(&pe->mb));
  pe->mb.cbp = uint8_t((pe->mb.cbp & 0xF0) | bits);
  pe->md_pending = 1;
}

}  // namespace

void tq_code_inter_luma(avce_picture_encoder* pe) {
  // Most predicted macroblocks have no residual, which is answered before
  // anything else is prepared.
  const inter_rounds z = inter_luma_rounds(pe);
  // Both tests are needed: a zero coefficient quantises to round >> shift, which is zero only
  // while the rounding term stays below 1 << shift.
  if (tq_zero_mb::residual16x16_zero(pe->resid_y) &&
      tq_zero_mb::rounds_to_zero(z.round, z.n, z.shift)) {
    inter_luma_without_levels(pe);
    return;
  }
  // Nothing has written the prediction to recon_y on this path.
  inter_luma_levels(pe, false);
}

void tq_code_inter_prediction(avce_picture_encoder* pe) {
  // A prediction equal to the source is told from the samples, before
  // any difference is formed; the residual it leaves is zero.
  const bool equal = tq_zero_mb::samples_equal_copy<16>(pe->src_y, pe->pred_y, pe->recon_y);
  const inter_rounds z = inter_luma_rounds(pe);
  // If the samples match but the rounding could still yield levels, the full path below runs on a
  // zero difference.
  if (equal && tq_zero_mb::rounds_to_zero(z.round, z.n, z.shift)) {
    // No difference was formed on this path, yet callers are promised one in resid_y, so it is
    // zeroed explicitly.
    tq_zero_mb::clear_residual16x16(pe->resid_y);
    tq_clear_luma_records(tq_mb_coeffs(&pe->mb));
    pe->mb.cbp &= 0xF0;
    pe->md_pending = 1;
    return;
  }
  avce_rt().block.diff_blk_16x16(pe->resid_y, pe->src_y, pe->pred_y);
  // The comparison above has copied pred_y into recon_y even where the samples differ.
  inter_luma_levels(pe, true);
}

void tq_code_intra16x16(avce_picture_encoder* pe, const uint8_t* pred) {
  avce_macroblock& mb = pe->mb;
  // The shape, sub-macroblock codes and transform size are reset before any early return, so both
  // exits leave a consistent record.
  mb.mb_shape = avce_shape_i16x16;
  for (uint8_t& s : mb.sub_mb_code) s = 0;
  mb.transform_8x8 = 0;
  // A source equal to its prediction leaves no level (the DC quantiser
  // shifts one bit further than the blocks', so their rounding test
  // covers it).
  const int32_t per = qp_per_table[mb.qp + pe->qp_bd_offset_y];
  if (tq_zero_mb::samples_equal_copy<16>(pe->src_y, pred, pe->recon_y) &&
      tq_zero_mb::rounds_to_zero(pe->quant_round4x4[avce_slot_y_intra][per], 16, per + 15)) {
    tq_intra16x16_no_levels(pe->resid_y, tq_mb_coeffs(&mb));
    mb.cbp &= 0xF0;
    return;
  }
  tq_block_env env = block_env(pe);
  env.recon_holds_pred = true;  // copied while comparing
  const tq_quantiser qz = luma4x4(pe, avce_slot_y_intra);
  env.b->diff_blk_16x16(pe->resid_y, pe->src_y, pred);
  // The quantiser already includes the bit-depth offset, while mb.qp is passed beside it without
  // one.
  const int32_t bits =
      tq_intra16x16_luma(env, qz, mb.qp, pe->resid_y, pred, pe->recon_y, tq_mb_coeffs(&mb));
  mb.cbp = uint8_t((mb.cbp & 0xF0) | bits);
}

// Does not touch mb.cbp: the result is the unshifted chroma value, which the caller moves to bits
// 4..5. Without chroma, or without a difference kernel, cbp comes back unchanged.
uint8_t tq_code_chroma_component(avce_picture_encoder* pe, int32_t k, int32_t cbp) {
  pe->md_chroma_known = 0;  // the working chroma changes
  if (!pe->chroma_format_idc || !pe->kernels.chroma_diff) return uint8_t(cbp);
  // Slots go in intra and inter pairs after luma's two: inter Cr gives 2 + 2 + 1 = 5,
  // avce_slot_cr_inter.
  const int32_t slot = 2 + 2 * k + (intra_shape(pe) ? 0 : 1);
  const int32_t qp_c = k ? pe->mb.qp_cr : pe->mb.qp_cb;
  const tq_quantiser qz =
      tq_make_quantiser(&pe->quant_scale4x4[slot][0][0][0], &pe->quant_round4x4[slot][0][0], 16,
                        qp_c + pe->qp_bd_offset_c);
  const uint8_t* src = k ? pe->src_cr : pe->src_cb;
  const uint8_t* pred = k ? pe->pred_cr : pe->pred_cb;
  uint8_t* recon = k ? pe->recon_cr : pe->recon_cb;
  // Room for a component of up to 16x16 samples; being local, it leaves the luma residual alone.
  alignas(16) int16_t resid[256];
  pe->kernels.chroma_diff(resid, src, pred);
  return uint8_t(tq_chroma_component(block_env(pe), qz, qp_c, pe->chroma_format_idc,
                                     pe->chroma_8x8_count, resid, pred, recon,
                                     tq_mb_coeffs(&pe->mb), k, cbp));
}

void tq_code_chroma(avce_picture_encoder* pe) {
  pe->md_chroma_known = 0;  // the working chroma changes
  // 4:2:0 codes both components in one call; other formats go one component at a time at the end.
  if (pe->chroma_format_idc == 1 && pe->chroma_8x8_count == 1 && pe->kernels.chroma_diff) {
    const int32_t inter = intra_shape(pe) ? 0 : 1;
    const int32_t qp_c[2] = {pe->mb.qp_cb, pe->mb.qp_cr};
    const uint8_t* const pp[2] = {pe->pred_cb, pe->pred_cr};
    uint8_t* const rc[2] = {pe->recon_cb, pe->recon_cr};
    // Both components equal to their predictions leave no level (the DC
    // quantiser shifts one bit further than the blocks').
    const int32_t per_cb = qp_per_table[qp_c[0] + pe->qp_bd_offset_c];
    // Cb and Cr may have different QPs, so each has its own rounding row and shift.
    const int32_t per_cr = qp_per_table[qp_c[1] + pe->qp_bd_offset_c];
    const uint8_t* const sp[2] = {pe->src_cb, pe->src_cr};
    // The shortcut needs both components to match; if either differs, both are coded below.
    if (tq_zero_mb::chroma420_equal_copy(sp, pp, rc) &&
        tq_zero_mb::rounds_to_zero(pe->quant_round4x4[2 + inter][per_cb], 16, per_cb + 15) &&
        tq_zero_mb::rounds_to_zero(pe->quant_round4x4[4 + inter][per_cr], 16, per_cr + 15)) {
      tq_chroma420_no_levels(tq_mb_coeffs(&pe->mb));
      pe->mb.cbp &= 0x0F;
      return;
    }
    tq_quantiser qz[2];
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t slot = 2 + 2 * k + inter;
      qz[k] = tq_make_quantiser(&pe->quant_scale4x4[slot][0][0][0], &pe->quant_round4x4[slot][0][0],
                                16, qp_c[k] + pe->qp_bd_offset_c);
    }
    tq_block_env env = block_env(pe);
    env.recon_holds_pred = true;  // copied while comparing
    alignas(16) int16_t resid[2][256];
    pe->kernels.chroma_diff(resid[0], pe->src_cb, pe->pred_cb);
    pe->kernels.chroma_diff(resid[1], pe->src_cr, pe->pred_cr);
    const int16_t* const rp[2] = {resid[0], resid[1]};
    const int32_t r = tq_chroma420(env, qz, qp_c, rp, pp, rc, tq_mb_coeffs(&pe->mb));
    // The chroma value goes above the luma bits: r = 2 with all luma bits set gives 0x2F.
    pe->mb.cbp = uint8_t((pe->mb.cbp & 0x0F) | (r << 4));
    return;
  }
  uint8_t r = tq_code_chroma_component(pe, 0, 0);
  // Cr receives the value Cb returned, so the final one covers both components.
  r = tq_code_chroma_component(pe, 1, r);
  pe->mb.cbp = uint8_t((pe->mb.cbp & 0x0F) | (r << 4));
}
