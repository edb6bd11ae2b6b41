/*
 * Drives the encoder with drawn macroblock decisions for tests, coding each one through the
 * engine's own prediction, transform and neighbour routines. decision_stage gathers the kinds that
 * decision_mix and the slice allow, picks one and calls the matching code_ function, which fills
 * pe->mb and the prediction buffers. The draws are a hash of seed, coding count, macroblock
 * address and salt, so equal inputs repeat equal choices. Intra prediction reads neighbouring
 * samples from the picture, so each path ends by writing its reconstruction there.
 */
#include "support/decision_stage.h"

#include <algorithm>
#include <cstring>

#include "decision/intra_chroma.h"
#include "decision/mv_predict.h"
#include "decision/neighbours.h"
#include "motion/intra_pred.h"
#include "motion/mc_predict.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "residual/intra16x16.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"
#include "support/whole_sample_prediction.h"

namespace avce_test {

// Read here without a lock, so it has to be set before encoding starts.
DecisionMix decision_mix;
std::atomic<int32_t> largest_mb_bits{0};

namespace {

// A stateless mixing hash cut to 32 bits, so call order and threads do not affect it. Within one
// macroblock a salt repeats its number, and each independent choice therefore needs its own: 1 for
// QP, 2 for the kind, 20 for the transform size, 60 to 75 for intra modes, 200 and up for vectors.
uint32_t draw(const avce_picture_encoder* pe, int32_t salt) {
  uint64_t z = uint64_t(decision_mix.seed) * 0x9E3779B97F4A7C15ull +
               uint64_t(uint32_t(pe->coding_count)) * 0xBF58476D1CE4E5B9ull +
               uint64_t(uint32_t(pe->mb_addr)) * 0x94D049BB133111EBull + uint64_t(salt);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return uint32_t(z ^ (z >> 31));
}

// Of the grid caches this touches just the macroblock's own sixteen cells, leaving the neighbours'
// entries. Reference -1 marks an unused list, and intra mode 2 is DC.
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

// Source rows are 16 apart for chroma as well as luma, whatever the chroma width. Callers pass the
// prediction buffers instead when there is no residual.
void put_recon(avce_picture_encoder* pe, const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
  const avce_mb_planes& at = pe->rec_at_mb;
  for (int32_t r = 0; r < 16; ++r) std::memcpy(at.p[0] + r * at.stride[0], y + 16 * r, 16);
  if (!pe->chroma_format_idc) return;
  for (int32_t r = 0; r < pe->mb_height_c; ++r) {
    std::memcpy(at.p[1] + r * at.stride[1], cb + 16 * r, size_t(pe->mb_width_c));
    std::memcpy(at.p[2] + r * at.stride[2], cr + 16 * r, size_t(pe->mb_width_c));
  }
}

// Needs finished predictions in pe and mb.transform_8x8 already set, as the transform calls are
// handed nothing but pe.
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
  // The search starts at the drawn mode and wraps to the first allowed one, so it needs at least
  // one allowed mode to end.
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

// The reconstructed n x n luma block at (x, y) into the picture.
void put_luma_block(avce_picture_encoder* pe, int32_t x, int32_t y, int32_t n) {
  const avce_mb_planes& at = pe->rec_at_mb;
  for (int32_t r = 0; r < n; ++r)
    std::memcpy(at.p[0] + (y + r) * at.stride[0] + x, pe->recon_y + 16 * (y + r) + x, size_t(n));
}

// pred points at the block's own first sample with rows 16 apart, while resid_y and src_y are
// addressed from the macroblock's corner.
void luma_residual(avce_picture_encoder* pe, int32_t x, int32_t y, int32_t n, const uint8_t* pred) {
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c)
      pe->resid_y[16 * (y + r) + x + c] =
          int16_t(pe->src_y[16 * (y + r) + x + c] - pred[16 * r + c]);
}

// The mode a draw picks among the allowed ones.
int32_t pick_mode(const uint8_t* allowed, int32_t n, uint32_t d) {
  // For n = 9 and d = 25 the search starts at 7; with 7 and 8 not allowed it wraps to 0.
  int32_t mode = int32_t(d % uint32_t(n));
  while (!allowed[mode]) mode = (mode + 1) % n;
  return mode;
}

// Intra 4x4 or 8x8: block by block in decoding order, each from the
// reconstruction of those before it, in a drawn allowed mode, written as
// the predicted mode or as the remaining-mode code.
void code_intra_nxn(avce_picture_encoder* pe, bool block8) {
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = block8 ? avce_shape_i8x8 : avce_shape_i4x4;
  mb.transform_8x8 = block8 ? 1 : 0;
  mb.cbp = 0;
  for (auto& s : mb.sub_mb_code) s = 0;
  const uint8_t* rec = pe->rec_at_mb.p[0];
  const int32_t stride = pe->rec_at_mb.stride[0];
  const int32_t step = block8 ? 4 : 1;
  for (int32_t blk = 0; blk < 16; blk += step) {
    const int32_t b8 = blk >> 2;
    // Turns decoding order into a 4x4 column and row: blk 6 is in 8x8 block 1, giving bx = 2 + 0 =
    // 2 and by = 0 + 1 = 1. With 8x8 blocks blk takes the values 0, 4, 8 and 12.
    const int32_t bx = 2 * (b8 & 1) + (blk & 1), by = 2 * (b8 >> 1) + ((blk >> 1) & 1);
    uint8_t allowed[9];
    int32_t mode, predicted, count;
    if (block8) {
      alignas(16) uint8_t all[9 * 128];
      predicted = intra_pred_8x8_all(pe, all, allowed, rec, stride, bx, by);
      mode = pick_mode(allowed, 9, draw(pe, 60 + blk));
      intra_pred_8x8(pe, mode, rec, stride, bx, by);
      luma_residual(pe, 4 * bx, 4 * by, 8, pe->pred_y);
      count = tq_code_luma8x8(pe, b8, tq_intra, pe->pred_y);
      // The next block predicts from the picture, so this reconstruction has to be there before
      // the loop goes on.
      put_luma_block(pe, 4 * bx, 4 * by, 8);
      for (int32_t k = 0; k < 4; ++k)
        mb.intra4x4_mode_cache[avce_grid(bx + (k & 1), by + (k >> 1))] = int8_t(mode);
    } else {
      alignas(16) uint8_t all[9 * 64];
      predicted = intra_pred_4x4_all(pe, all, allowed, rec, stride, bx, by);
      mode = pick_mode(allowed, 9, draw(pe, 60 + blk));
      uint8_t* pred = pe->pred_y + 16 * 4 * by + 4 * bx;
      // Each of the nine predictions takes 64 bytes, four rows 16 apart; the chosen one moves to
      // the block's place in pred_y.
      for (int32_t r = 0; r < 4; ++r) std::memcpy(pred + 16 * r, all + 64 * mode + 16 * r, 4);
      luma_residual(pe, 4 * bx, 4 * by, 4, pred);
      count = tq_code_luma4x4(pe, 4 * bx, 4 * by, tq_intra, pred);
      put_luma_block(pe, 4 * bx, 4 * by, 4);
      mb.intra4x4_mode_cache[avce_grid(bx, by)] = int8_t(mode);
    }
    // Luma cbp has one bit per 8x8 block, and a nonzero count in one of its 4x4 blocks is enough
    // to set it.
    if (count) mb.cbp |= uint8_t(1 << b8);
    mb.intra_mode_code[blk] = int8_t(intra_mode_code(mode, predicted));
  }
  if (pe->chroma_format_idc) {
    uint8_t table[4];
    intra_pred_chroma_all(pe, table, &pe->rec_at_mb);
    mb.intra_chroma_mode = uint8_t(pick_mode(table, 4, draw(pe, 80)));
    intra_pred_chroma(pe, &pe->rec_at_mb);
    tq_code_chroma(pe);
  }
  put_recon(pe, pe->recon_y, pe->recon_cb, pe->recon_cr);
}

// A vector at any quarter sample, near the macroblock or, with far
// vectors, up to 80 samples off, within the level's vertical range.
void draw_vector(avce_picture_encoder* pe, int32_t salt, int16_t out[2]) {
  const DecisionMix& m = decision_mix;
  // Ranges are in quarter samples: near vectors reach 6 samples across and 4 down, so x is draw %
  // 49 - 24, and a remainder of 30 gives 6, or 1.5 samples.
  const int32_t rx = m.far_vectors ? 4 * 80 : 4 * 6, ry = m.far_vectors ? 4 * 48 : 4 * 4;
  const int32_t x = int32_t(draw(pe, salt) % uint32_t(2 * rx + 1)) - rx;
  const int32_t y = int32_t(draw(pe, salt + 1) % uint32_t(2 * ry + 1)) - ry;
  out[0] = int16_t(x);
  out[1] = int16_t(std::clamp(y, pe->mv_min_y, pe->mv_max_y));
}

// Inter through the engine's prediction: P_Skip, or a shape (16x16 unless
// the mix has partitions) whose partitions each take a drawn direction
// (B), reference and vector; 8x8 blocks take a drawn sub-shape.
void code_inter_mc(avce_picture_encoder* pe, bool skip) {
  avce_macroblock& mb = pe->mb;
  const bool bslice = pe->slice_type == 1;
  // Sub-shape codes: 8x8, 8x4, 4x8, 4x4.
  static const uint8_t kSub[4] = {0x14, 0x10, 0x04, 0x00};
  uint8_t shape = avce_shape_16x16;
  if (!skip && decision_mix.partitions) {
    static const uint8_t kShapes[4] = {avce_shape_16x16, avce_shape_16x8, avce_shape_8x16,
                                       avce_shape_8x8};
    shape = kShapes[draw(pe, 90) % 4];
  }
  // The 8x8 blocks of each partition and the partition's split code.
  int32_t parts = 1;
  // Maps each 8x8 block to its partition: blocks 2 and 3 are the lower half of 16x8, 1 and 3 the
  // right half of 8x16. The split codes leave the low two bits clear for the list mask.
  int32_t of_block[4] = {0, 0, 0, 0};
  uint8_t split = 0x3C;
  if (shape == avce_shape_16x8) {
    parts = 2, split = 0x34;
    of_block[2] = of_block[3] = 1;
  } else if (shape == avce_shape_8x16) {
    parts = 2, split = 0x1C;
    of_block[1] = of_block[3] = 1;
  } else if (shape == avce_shape_8x8) {
    parts = 4;
    for (int32_t b = 0; b < 4; ++b) of_block[b] = b;
  }
  int32_t dir[4] = {0, 0, 0, 0}, idx[4][2] = {};
  for (int32_t p = 0; p < parts; ++p) {
    dir[p] = bslice ? int32_t(draw(pe, 100 + p) % 3) : 0;
    // The count can be 0 for a list the slice lacks; using 1 instead avoids a modulo by zero.
    for (int l = 0; l < 2; ++l)
      idx[p][l] = skip ? 0
                       : int32_t(draw(pe, 110 + 2 * p + l) %
                                 uint32_t(pe->mb_ref_count[l] > 0 ? pe->mb_ref_count[l] : 1));
  }
  for (int l = 0; l < 2; ++l)
    for (int32_t e = 0; e < 16; ++e) {
      mb.ref_idx_cache[l][avce_grid(e & 3, e >> 2)] = -1;
      mb.mv_cache[l][avce_grid(e & 3, e >> 2)][0] = mb.mv_cache[l][avce_grid(e & 3, e >> 2)][1] = 0;
    }
  bool small = false;
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t p = of_block[b];
    const uint8_t lists = uint8_t(dir[p] == 0 ? 1 : dir[p] == 1 ? 2 : 3);
    uint8_t code = split;
    if (shape == avce_shape_8x8) {
      code = kSub[draw(pe, 120 + b) % 4];
      small = small || code != 0x14;
    }
    mb.sub_mb_code[b] = uint8_t(code | lists);
    mb.pred_dir[b] = int8_t(dir[p]);
    for (int l = 0; l < 2; ++l) {
      if (!(lists & (1 << l))) continue;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t x = 2 * (b & 1) + (k & 1), y = 2 * (b >> 1) + (k >> 1);
        const int32_t at = avce_grid(x, y);
        mb.ref_idx_cache[l][at] = int8_t(idx[p][l]);
        // One vector per partition, per sub-partition of an 8x8 block.
        int32_t unit = p;
        if (shape == avce_shape_8x8) {
          // Bit 0x10 means full width and 0x04 full height, so cells of one sub-partition share a
          // unit, hence a salt and a vector. Block 2 split as 8x4, cell 3, has sx = 0 and sy = 1:
          // unit 10, salt 240 for list 0.
          const int32_t sx = (code & 0x10) ? 0 : (k & 1), sy = (code & 0x04) ? 0 : (k >> 1);
          unit = 4 * b + 2 * sy + sx;
        }
        int16_t v[2];
        if (skip) {
          const uint32_t pv = mvp_p_skip(pe);
          v[0] = int16_t(pv & 0xFFFF), v[1] = int16_t(pv >> 16);
        } else {
          draw_vector(pe, 200 + 4 * unit + 2 * l, v);
        }
        mb.mv_cache[l][at][0] = v[0];
        mb.mv_cache[l][at][1] = v[1];
      }
    }
  }
  mb.mb_shape = uint8_t(skip ? avce_shape_16x16 | avce_shape_skip : shape);
  mc_predict_luma(pe);
  if (pe->chroma_format_idc) mc_predict_chroma(pe);
  if (skip || !decision_mix.residual) {
    // With no residual the prediction is the reconstruction, and cbp stays 0 from reset_record.
    put_recon(pe, pe->pred_y, pe->pred_cb, pe->pred_cr);
    return;
  }
  // Sub-partitions below 8x8 rule out the 8x8 transform, which would cross their prediction edges.
  mb.transform_8x8 =
      decision_mix.transform8x8 && pe->pps.transform_8x8_mode_flag && !small && (draw(pe, 20) & 1);
  code_residual(pe);
}

// kind: 0 list 0, 1 list 1, 2 both.
void code_inter(avce_picture_encoder* pe, int32_t kind, bool skip) {
  avce_macroblock& mb = pe->mb;
  const bool field_mb = pe->mbaff && mb.field;
  // A field macroblock takes the lists of its own parity, chosen by the low address bit.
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
        // Vectors must be multiples of 8 quarter samples, or two luma samples, so that 4:2:0
        // chroma lands on whole samples too: 8 passes, 4 does not. Clearing skip also lets the
        // macroblock carry a residual.
        skip = false;
        mv[l][0] = mv[l][1] = 0;
      }
    } else if (decision_mix.vectors) {
      // Whole samples, even ones so that chroma stays whole too.
      mv[l][0] = 8 * (int32_t(draw(pe, 40 + l) % 9) - 4);
      // Vectors span -32 to 32 across and -16 to 16 down, which is 8 and 4 whole luma samples
      // either way.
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
  // draw hashes pe->mb_addr, so the asked address is swapped in and then put back. The QP of a
  // macroblock thus does not depend on when it is asked for. qp_high is included and must not be
  // below qp_low: 20 and 30 give a span of 11.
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
  // Growth is measured within one slice of one encoder, and a count that has not grown is ignored.
  // A slice's last macroblock goes unmeasured, since no later call in that slice sees its bits.
  if (last_pe == pe && last_slice == pe->slice_index && bits > last_bits) {
    // Lock-free maximum across threads: a failed exchange reloads prev, and the loop ends once the
    // stored value is no smaller.
    int32_t prev = largest_mb_bits.load();
    while (bits - last_bits > prev &&
           !largest_mb_bits.compare_exchange_weak(prev, bits - last_bits)) {
    }
  }
  last_pe = pe;
  last_slice = pe->slice_index;
  last_bits = bits;
  mb_set_qp(pe, pe->mb_qp_next);
  // Slice types 2, 0 and 1 map to 0, 1 and 2, matching the number of reference lists they use.
  md_load_neighbours(pe, pe->slice_type == 2 ? 0 : pe->slice_type == 0 ? 1 : 2);
  reset_record(mb);
  // The kinds this macroblock may take, then one of them by the draw.
  enum Kind { kPcm, kIntra16, kSkip, kL0, kL1, kBi, kIntra4, kIntra8, kInter };
  // At most eight entries are filled, in a P slice: PCM, three intra kinds, skip and kInter three
  // times, which gives kInter three draws in eight.
  Kind kinds[9];
  int32_t n = 0;
  const DecisionMix& m = decision_mix;
  const bool intra_here = pe->slice_type == 2 || m.intra_in_inter_slices;
  if (m.pcm) kinds[n++] = kPcm;
  if (m.intra16 && intra_here) kinds[n++] = kIntra16;
  if (m.intra_nxn && intra_here) {
    kinds[n++] = kIntra4;
    if (pe->pps.transform_8x8_mode_flag) kinds[n++] = kIntra8;
  }
  if (pe->slice_type != 2 && m.inter) {
    if (pe->slice_type == 0 && m.skip && !pe->skip_forbidden) kinds[n++] = kSkip;
    if (m.engine_mc) {
      // Inter kinds weigh as much as the intra ones together.
      for (int32_t k = 0; k < 3; ++k) kinds[n++] = kInter;
    } else {
      kinds[n++] = kL0;
      if (pe->slice_type == 1) {
        kinds[n++] = kL1;
        kinds[n++] = kBi;
      }
    }
  }
  // Keeps the modulo below from dividing by zero when the mix allows nothing in this slice.
  if (n == 0) kinds[n++] = kPcm;
  // The kind has to be final before the neighbour correction below, which differs for intra and
  // inter.
  Kind kind = kinds[draw(pe, 2) % uint32_t(n)];
  // Rate control found its buffer drained: I_PCM.
  if (pe->force_pcm) kind = kPcm;
  // Missing neighbours count as coded for intra and as not coded for inter
  // macroblocks (arithmetic coding's contexts).
  if (kind == kPcm || kind == kIntra16 || kind == kIntra4 || kind == kIntra8)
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
    case kIntra4:
      code_intra_nxn(pe, false);
      break;
    case kIntra8:
      code_intra_nxn(pe, true);
      break;
    case kInter:
      code_inter_mc(pe, false);
      break;
    case kSkip:
      // Without engine_mc a drawn skip can still end up as a plain 16x16 macroblock, when its
      // predicted vector is off the whole-sample grid.
      if (m.engine_mc)
        code_inter_mc(pe, true);
      else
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
