#include "support/decision_stage.h"

#include <cstring>

#include "decision/intra_chroma.h"
#include "decision/mv_predict.h"
#include "decision/neighbours.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "residual/intra16x16.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"
#include "support/whole_sample_prediction.h"

namespace avce_test {

DecisionMix decision_mix;
std::atomic<int32_t> largest_mb_bits{0};

namespace {

uint32_t draw(const avce_picture_encoder* pe, int32_t salt) {
  uint64_t z = uint64_t(decision_mix.seed) * 0x9E3779B97F4A7C15ull +
               uint64_t(uint32_t(pe->coding_count)) * 0xBF58476D1CE4E5B9ull +
               uint64_t(uint32_t(pe->mb_addr)) * 0x94D049BB133111EBull + uint64_t(salt);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return uint32_t(z ^ (z >> 31));
}

void reset_record(avce_macroblock& mb) {
  mb.cbp = 0;
  mb.skip_flag = 0;
  mb.transform_8x8 = 0;
  mb.intra_chroma_mode = 0;
  for (auto& d : mb.dc_cbf) d = 0;
  for (auto& s : mb.sub_mb_code) s = 0;
  for (auto& d : mb.pred_dir) d = -1;
  for (int l = 0; l < 2; ++l)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        mb.ref_idx_cache[l][avce_grid(x, y)] = -1;
        mb.mv_cache[l][avce_grid(x, y)][0] = mb.mv_cache[l][avce_grid(x, y)][1] = 0;
        mb.intra4x4_mode_cache[avce_grid(x, y)] = 2;
      }
}

void put_recon(avce_picture_encoder* pe, const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
  const avce_mb_planes& at = pe->rec_at_mb;
  for (int32_t r = 0; r < 16; ++r) std::memcpy(at.p[0] + r * at.stride[0], y + 16 * r, 16);
  if (!pe->chroma_format_idc) return;
  for (int32_t r = 0; r < pe->mb_height_c; ++r) {
    std::memcpy(at.p[1] + r * at.stride[1], cb + 16 * r, size_t(pe->mb_width_c));
    std::memcpy(at.p[2] + r * at.stride[2], cr + 16 * r, size_t(pe->mb_width_c));
  }
}

void code_residual(avce_picture_encoder* pe) {
  avce_rt().block.diff_blk_16x16(pe->resid_y, pe->src_y, pe->pred_y);
  tq_code_inter_luma(pe);
  tq_code_chroma(pe);
  put_recon(pe, pe->recon_y, pe->recon_cb, pe->recon_cr);
}

// Intra 16x16 by the engine's predictors: a drawn mode among those the
// neighbours allow, chroma DC.
void code_intra16(avce_picture_encoder* pe) {
  uint8_t allowed[4];
  intra16x16_predict_all(pe, allowed, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0]);
  int32_t mode = int32_t(draw(pe, 30) % 4);
  while (!allowed[mode]) mode = (mode + 1) % 4;
  pe->mb.intra16x16_mode = uint8_t(mode);
  intra16x16_predict(pe, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0]);
  pe->mb.intra_chroma_mode = 0;
  if (pe->chroma_format_idc) intra_pred_chroma(pe, &pe->rec_at_mb);
  tq_code_intra16x16(pe, pe->pred_y);
  tq_code_chroma(pe);
  put_recon(pe, pe->recon_y, pe->recon_cb, pe->recon_cr);
}

// kind: 0 list 0, 1 list 1, 2 both.
void code_inter(avce_picture_encoder* pe, int32_t kind, bool skip) {
  avce_macroblock& mb = pe->mb;
  const bool field_mb = pe->mbaff && mb.field;
  const avce_ref_lists* fl = field_mb ? &pe->field_lists[pe->mb_addr & 1] : nullptr;
  const bool uses[2] = {kind != 1, kind != 0};
  int32_t idx[2] = {-1, -1};
  const avce_ref_picture* ref[2] = {nullptr, nullptr};
  uint8_t code = 0x04 | 0x08 | 0x10 | 0x20;
  int32_t mv[2][2] = {{0, 0}, {0, 0}};
  for (int l = 0; l < 2; ++l) {
    if (!uses[l]) continue;
    const int32_t n = pe->mb_ref_count[l];
    idx[l] = skip ? 0 : int32_t(draw(pe, 10 + l) % uint32_t(n));
    ref[l] = fl ? fl->ref_list[l][idx[l]] : pe->ref_list[l][idx[l]];
    code |= uint8_t(1 << l);
    if (skip) {
      const uint32_t p = mvp_p_skip(pe);
      mv[l][0] = int16_t(p & 0xFFFF);
      mv[l][1] = int16_t(p >> 16);
      // A skip vector off whole samples cannot be followed: code 16x16.
      if ((mv[l][0] | mv[l][1]) & 7) {
        skip = false;
        mv[l][0] = mv[l][1] = 0;
      }
    } else if (decision_mix.vectors) {
      // Whole samples, even ones so that chroma stays whole too.
      mv[l][0] = 8 * (int32_t(draw(pe, 40 + l) % 9) - 4);
      mv[l][1] = 8 * (int32_t(draw(pe, 42 + l) % 5) - 2);
    }
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        mb.ref_idx_cache[l][avce_grid(x, y)] = int8_t(idx[l]);
        mb.mv_cache[l][avce_grid(x, y)][0] = int16_t(mv[l][0]);
        mb.mv_cache[l][avce_grid(x, y)][1] = int16_t(mv[l][1]);
      }
  }
  for (int b = 0; b < 4; ++b) {
    mb.sub_mb_code[b] = code;
    mb.pred_dir[b] = int8_t(kind);
  }
  mb.mb_shape = uint8_t(skip ? avce_shape_16x16 | avce_shape_skip : int(avce_shape_16x16));
  uint8_t* dst[3] = {pe->pred_y, pe->pred_cb, pe->pred_cr};
  const int32_t stride[3] = {16, 16, 16};
  whole_sample_prediction(pe, pe->mb_addr, field_mb, uses, idx, ref, dst, stride, mv);
  if (skip || !decision_mix.residual) {
    put_recon(pe, pe->pred_y, pe->pred_cb, pe->pred_cr);
    return;
  }
  mb.transform_8x8 =
      decision_mix.transform8x8 && pe->pps.transform_8x8_mode_flag && (draw(pe, 20) & 1);
  code_residual(pe);
}

}  // namespace

int32_t decision_qp(avce_picture_encoder* pe, int32_t mb) {
  const int32_t saved = pe->mb_addr;
  pe->mb_addr = mb;
  const int32_t span = decision_mix.qp_high - decision_mix.qp_low + 1;
  const int32_t qp = decision_mix.qp_low + int32_t(draw(pe, 1) % uint32_t(span));
  pe->mb_addr = saved;
  return qp;
}

int32_t decision_stage(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  // The macroblock before this one in the slice: the bits since its
  // decision (a pending skip run is counted with the next coded one).
  static thread_local const avce_picture_encoder* last_pe = nullptr;
  static thread_local int32_t last_slice = -1, last_bits = 0;
  const int32_t bits = slice_bits(pe);
  if (last_pe == pe && last_slice == pe->slice_index && bits > last_bits) {
    int32_t prev = largest_mb_bits.load();
    while (bits - last_bits > prev &&
           !largest_mb_bits.compare_exchange_weak(prev, bits - last_bits)) {
    }
  }
  last_pe = pe;
  last_slice = pe->slice_index;
  last_bits = bits;
  mb_set_qp(pe, pe->mb_qp_next);
  md_load_neighbours(pe, pe->slice_type == 2 ? 0 : pe->slice_type == 0 ? 1 : 2);
  reset_record(mb);
  // The kinds this macroblock may take, then one of them by the draw.
  enum Kind { kPcm, kIntra16, kSkip, kL0, kL1, kBi };
  Kind kinds[6];
  int32_t n = 0;
  const DecisionMix& m = decision_mix;
  if (m.pcm) kinds[n++] = kPcm;
  if (m.intra16 && (pe->slice_type == 2 || m.intra_in_inter_slices)) kinds[n++] = kIntra16;
  if (pe->slice_type != 2 && m.inter) {
    if (pe->slice_type == 0 && m.skip && !pe->skip_forbidden) kinds[n++] = kSkip;
    kinds[n++] = kL0;
    if (pe->slice_type == 1) {
      kinds[n++] = kL1;
      kinds[n++] = kBi;
    }
  }
  if (n == 0) kinds[n++] = kPcm;
  const Kind kind = kinds[draw(pe, 2) % uint32_t(n)];
  // Missing neighbours count as coded for intra and as not coded for inter
  // macroblocks (arithmetic coding's contexts).
  if (kind == kPcm || kind == kIntra16)
    md_correct_neighbours_intra(pe);
  else
    md_correct_neighbours_inter(pe);
  switch (kind) {
    case kPcm:
      mb_code_pcm(pe);
      break;
    case kIntra16:
      code_intra16(pe);
      break;
    case kSkip:
      code_inter(pe, 0, true);
      break;
    case kL0:
      code_inter(pe, 0, false);
      break;
    case kL1:
      code_inter(pe, 1, false);
      break;
    case kBi:
      code_inter(pe, 2, false);
      break;
  }
  // A drawn cost that differs between the frame and the field coding of a
  // macroblock, so that trials of MBAFF pairs choose both.
  return int32_t(draw(pe, 50 + mb.field) % 1000);
}

}  // namespace avce_test
