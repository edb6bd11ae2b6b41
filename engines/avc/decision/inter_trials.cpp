/*
 * Codes the inter candidates of one macroblock in the working record and its pixel planes, ready
 * for comparison by rate and distortion. A candidate puts its motion in the caches and its
 * prediction in pred_y, then codes chroma, then luma with one or both transform sizes. The
 * candidates share one record, so a finished coding, marked by md_pending, has to be compared or
 * deferred before another overwrites it. The 8x8 path instead codes luma block by block,
 * optionally choosing each sub-shape by trial and rollback, and adds chroma afterwards.
 */
#include "decision/inter_trials.h"

#include <climits>
#include <cstring>

#include "decision/code_16x16_skip.h"
#include "decision/coder_state.h"
#include "decision/decide_steps.h"
#include "decision/rd_compare.h"
#include "estimate/cost_writers.h"
#include "motion/mc_predict.h"
#include "motion/me_search.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"

namespace {

void compare_pending(avce_picture_encoder* pe, avce_mb_trial* best) {
  if (pe->md_pending) md_rd_compare(pe, best);
}

// Bits 0x10 and 0x04 together mark an 8x8 block that is not split: 0x54 and 0x94 pass, while 0x10,
// 0x04, 0x00 and 0x80 fail. The direction in the low two bits does not affect the test.
bool whole_blocks(const avce_macroblock& mb) {
  for (uint8_t c : mb.sub_mb_code)
    if ((c & 0x14) != 0x14) return false;
  return true;
}

// Byte offset in a plane with rows of 16 bytes: block 3 starts at 16 * 8 + 8 = 136.
int32_t block_offset(int32_t block) { return 16 * 8 * (block >> 1) + 8 * (block & 1); }

void copy_rows(uint8_t* dst, const uint8_t* src, int32_t x, int32_t y, int32_t w, int32_t h) {
  for (int32_t j = y; j < y + h; ++j) std::memcpy(dst + 16 * j + x, src + 16 * j + x, size_t(w));
}

}  // namespace

void md_code_inter_luma(avce_picture_encoder* pe) { tq_code_inter_prediction(pe); }

void md_code_inter_luma_again(avce_picture_encoder* pe) { tq_code_inter_luma(pe); }

void md_code_inter_chroma(avce_picture_encoder* pe) {
  // This clears the luma bits too, so chroma goes before luma, or the caller saves the luma bits
  // and merges them back as md_code_8x8 does. Without chroma, cbp stays 0.
  pe->mb.cbp = 0;
  if (!pe->chroma_format_idc) return;
  mc_predict_chroma(pe);
  tq_code_chroma(pe);
}

void md_set_partition(avce_picture_encoder* pe, int32_t x, int32_t y, int32_t w, int32_t h,
                      int32_t dir, const int8_t ref[2], const int16_t (*mv)[2]) {
  avce_macroblock& mb = pe->mb;
  for (int32_t l = 0; l < 2; ++l) {
    // The entries' values once, so the rows are plain stores whichever
    // lists the direction uses.
    const bool used = dir == 2 || dir == l;
    const int8_t r = used ? ref[l] : int8_t(-1);
    const int16_t mx = used ? mv[l][0] : int16_t(0), my = used ? mv[l][1] : int16_t(0);
    // Rows of two or four entries as whole words: the references in bytes,
    // each vector a 32-bit word of x then y.
    const uint32_t r4 = uint8_t(r) * 0x01010101u;
    // The 16-bit casts keep a negative x from spreading its sign into y. Vector (3, -2) becomes
    // 0xFFFE0003, and the multiplication repeats it in the upper half.
    const uint64_t v2 = (uint16_t(mx) | uint64_t(uint16_t(my)) << 16) * 0x0000000100000001ull;
    for (int32_t j = y; j < y + h; ++j) {
      const int e = avce_grid(x, j);
      int8_t* rp = &mb.ref_idx_cache[l][e];
      int16_t* vp = mb.mv_cache[l][e];
      if (w == 4) {
        std::memcpy(rp, &r4, 4);
        std::memcpy(vp, &v2, 8);
        std::memcpy(vp + 4, &v2, 8);
      } else if (w == 2) {
        std::memcpy(rp, &r4, 2);
        std::memcpy(vp, &v2, 8);
      } else {
        for (int32_t i = 0; i < w; ++i) {
          rp[i] = r;
          std::memcpy(vp + 2 * i, &v2, 4);
        }
      }
    }
  }
}

int32_t md_load_direct_mb(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  for (int32_t b = 0; b < 4; ++b) {
    // A failure leaves the blocks before it already overwritten in the caches and codes, so after
    // a 0 the caller must load motion afresh.
    if (!avce_stages.direct_load_8x8(pe, b)) return 0;
    // Without 8x8 inference a direct block may carry a vector per 4x4 block, so its code counts as
    // split.
    mb.sub_mb_code[b] = pe->sps.direct_8x8_inference_flag ? 0x94 : 0x80;
  }
  mb.mb_shape = avce_shape_direct;
  return 1;
}

void md_code_direct(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  md_code_inter_chroma(pe);
  const bool inference = pe->sps.direct_8x8_inference_flag != 0;
  // Without inference the 8x8 transform is ruled out below, so the 4x4 coding has to run even when
  // small blocks are not allowed; otherwise no luma would be coded.
  const bool small = pe->small_blocks_allowed || !inference;
  if (small) {
    mb.transform_8x8 = 0;
    md_code_inter_luma(pe);
    if (mb.cbp == 0) return;  // the B_Skip trial
  }
  if (pe->pps.transform_8x8_mode_flag && inference) {
    // The waiting coding must be dealt with before transform_8x8 changes the record. If it was
    // deferred, it is settled once the 8x8 coding exists.
    const bool deferred = md_defer_pending(pe, best);
    mb.transform_8x8 = 1;
    if (small)
      md_code_inter_luma_again(pe);
    else
      md_code_inter_luma(pe);
    if (deferred) md_settle_deferred(pe, best);
  }
}

void md_try_pskip(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  compare_pending(pe, best);
  // 0x3D is the code md_load_16x16 forms for list 0: 0x3C | (0 + 1).
  md_set_p_skip_motion(pe, 0x3D);
  mb.mb_shape = avce_shape_16x16;
  md_code_16x16_skip(pe, best, 0, 1);
}

void md_code_inter(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  // One chroma coding serves both luma variants, as the luma transform size does not change the
  // motion.
  md_code_inter_chroma(pe);
  if (pe->small_blocks_allowed) {
    mb.transform_8x8 = 0;
    md_code_inter_luma(pe);
  }
  if (pe->pps.transform_8x8_mode_flag) {
    compare_pending(pe, best);
    mb.transform_8x8 = 1;
    // The shortcut relies on differences left by the 4x4 pass; when that pass was skipped they
    // must be formed first.
    if (pe->small_blocks_allowed)
      md_code_inter_luma_again(pe);
    else
      md_code_inter_luma(pe);
  }
}

void md_code_inter_unsplit(avce_picture_encoder* pe, avce_mb_trial* best) {
  if (whole_blocks(pe->mb)) {
    md_code_inter(pe, best);
    return;
  }
  // A split block rules out the 8x8 transform, so the 4x4 one is used here whatever
  // small_blocks_allowed says.
  md_code_inter_chroma(pe);
  pe->mb.transform_8x8 = 0;
  md_code_inter_luma(pe);
}

void md_load_16x16(avce_picture_encoder* pe, int32_t dir) {
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = avce_shape_16x16;
  for (auto& d : mb.pred_dir) d = int8_t(dir);
  // Directions 0, 1 and 2 become 1, 2 and 3 in the low bits, one bit for each list used.
  for (auto& s : mb.sub_mb_code) s = uint8_t(0x3C | (dir + 1));
  md_set_partition(pe, 0, 0, 4, 4, dir, pe->me16_ref, pe->me16_mv);
  std::memcpy(pe->pred_y, dir == 2 ? pe->me16_bi : pe->me16_pred[dir], sizeof(pe->pred_y));
}

void md_code_16x16(avce_picture_encoder* pe, avce_mb_trial* best, int32_t dir) {
  md_load_16x16(pe, dir);
  md_code_inter(pe, best);
}

void md_code_partitions(avce_picture_encoder* pe, avce_mb_trial* best, bool rows) {
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = rows ? avce_shape_16x8 : avce_shape_8x16;
  for (int32_t p = 0; p < 2; ++p) {
    const int32_t dir = rows ? pe->me16x8_dir[p] : pe->me8x16_dir[p];
    // Units are 4x4 blocks: the second 16x8 partition is x 0, y 2, w 4, h 2, and its pixels start
    // at row 8.
    const int32_t x = rows ? 0 : 2 * p, y = rows ? 2 * p : 0, w = rows ? 4 : 2, h = rows ? 2 : 4;
    md_set_partition(pe, x, y, w, h, dir, rows ? pe->me16x8_ref[p] : pe->me8x16_ref[p],
                     rows ? pe->me16x8_mv[p] : pe->me8x16_mv[p]);
    const uint8_t* pred = dir == 2 ? (rows ? pe->me16x8_bi : pe->me8x16_bi)
                                   : (rows ? pe->me16x8_pred[dir] : pe->me8x16_pred[dir]);
    copy_rows(pe->pred_y, pred, 4 * x, 4 * y, 4 * w, 4 * h);
    // The 8x8 blocks a partition covers: for p = 1, blocks 2 and 3 in rows, 1 and 3 in columns.
    const int32_t blocks[2] = {rows ? 2 * p : p, rows ? 2 * p + 1 : p + 2};
    for (int32_t k : blocks) {
      mb.pred_dir[k] = int8_t(dir);
      mb.sub_mb_code[k] = uint8_t((rows ? 0x34 : 0x1C) | (dir + 1));
    }
  }
  md_code_inter(pe, best);
}

namespace {

// What a kept sub-shape coding of one 8x8 block leaves: the whole working
// span (motion, counts, flags and cbp after its bits were counted), the
// coefficient area, the luma prediction and reconstruction, and the coder
// state after the block.
struct KeptBlock {
  alignas(16) uint8_t record[avce_mb_trial_bytes];
  alignas(16) uint8_t coeffs[avce_trial_coeff_bytes];
  alignas(16) uint8_t recon[256];
  alignas(16) uint8_t pred[256];
  avce_coder_state after;
  int32_t coeff_cost;
};

// Codes block `block` from the prediction in place, counts it with `code`
// and returns its cost; `c` receives the coefficient cost.
int32_t block_trial(avce_picture_encoder* pe, int32_t block, uint8_t code, int32_t* c) {
  const avce_block_kernels& k = avce_rt().block;
  const int32_t off = block_offset(block);
  k.diff_blk_8x8(pe->resid_y + off, pe->src_y + off, pe->pred_y + off);
  *c = tq_code_inter8x8(pe, block);
  pe->mb.sub_mb_code[block] = code;
  // The rate is the distance the coder position moves, so counting advances the coder and the
  // caller must rewind it. With 12 bits, a lambda of 4.6 and a distortion of 300, the cost is 300
  // + 55 = 355.
  const int32_t p0 = md_bit_position(pe);
  est_sub_mb_cost(pe, block, code);
  const int32_t bits = md_bit_position(pe) - p0;
  return k.ssd_blk_8x8(pe->src_y + off, pe->recon_y + off) +
         int32_t(double(bits) * pe->rc.lambda_mode);
}

// Must run before the coder is rewound, since it stores the state and flags the counting left.
// Whole planes are copied, so the blocks decided earlier are kept with this one.
void keep_block(avce_picture_encoder* pe, KeptBlock* kept, int32_t c) {
  std::memcpy(kept->record, &pe->mb, avce_mb_trial_bytes);
  std::memcpy(kept->coeffs, pe->mb.coeffs, size_t(pe->mb_record_size));
  std::memcpy(kept->recon, pe->recon_y, 256);
  std::memcpy(kept->pred, pe->pred_y, 256);
  md_save_coder_state(pe, &kept->after);
  kept->coeff_cost = c;
}

}  // namespace

int32_t md_decide_sub8x8(avce_picture_encoder* pe, int32_t block) {
  // Indexed by the same s that is added to avce_sub_8x8 for the search, so the two orders must
  // agree.
  static const uint8_t kShapeCode[4] = {0x54, 0x10, 0x04, 0x00};
  avce_macroblock& mb = pe->mb;
  // One buffer per thread, reused from call to call; its contents matter only until the winner is
  // copied back.
  static thread_local KeptBlock kept;
  int32_t best = INT_MAX;
  avce_coder_state start;
  md_save_coder_state(pe, &start);
  uint8_t cbf[3][8];
  std::memcpy(cbf, mb.cbf_cache, sizeof(cbf));
  // Split blocks cannot take the 8x8 transform.
  const bool t8 = mb.transform_8x8 != 0;
  const bool inference = pe->sps.direct_8x8_inference_flag != 0;
  // Each candidate must be counted from the same contexts and coded block flags, or its cost would
  // depend on those tried before it.
  auto undo = [&] {
    md_restore_coder_state(pe, &start);
    std::memcpy(mb.cbf_cache, cbf, sizeof(cbf));
  };
  if (pe->try_direct && pe->slice_type == 1 && (inference || !t8) &&
      avce_stages.direct_load_8x8(pe, block)) {
    mc_predict_luma_4x4s(pe, block, mb.pred_dir[block]);
    int32_t c = 0;
    const int32_t cost = block_trial(pe, block, inference ? 0x94 : 0x80, &c);
    // The strict comparison keeps the earlier candidate on a tie, so direct wins over an equal
    // searched shape.
    if (cost < best) {
      best = cost;
      keep_block(pe, &kept, c);
    }
    undo();
  }
  const int32_t shapes = pe->try_sub8x8 && !t8 ? 4 : 1;
  for (int32_t s = 0; s < shapes; ++s) {
    me_search_sub8x8(pe, avce_sub_8x8 + s, block);
    int32_t c = 0;
    // The direction is read after the search, which may change it.
    const uint8_t code = uint8_t(kShapeCode[s] | (mb.pred_dir[block] + 1));
    const int32_t cost = block_trial(pe, block, code, &c);
    if (cost < best) {
      best = cost;
      keep_block(pe, &kept, c);
    }
    undo();
  }
  // The record now holds the last candidate tried, not necessarily the best, so everything the
  // coding touched is put back from the copy.
  std::memcpy(&mb, kept.record, avce_mb_trial_bytes);
  std::memcpy(mb.coeffs, kept.coeffs, size_t(pe->mb_record_size));
  std::memcpy(pe->recon_y, kept.recon, 256);
  std::memcpy(pe->pred_y, kept.pred, 256);
  const int32_t off = block_offset(block);
  // The residual was not kept, so it is formed again from the restored prediction.
  avce_rt().block.diff_blk_8x8(pe->resid_y + off, pe->src_y + off, pe->pred_y + off);
  // The next block is counted with the contexts this one leaves.
  if (block < 3) md_restore_coder_state(pe, &kept.after);
  return kept.coeff_cost;
}

int32_t md_drop_small_luma(avce_picture_encoder* pe, int32_t coeff_cost) {
  if (coeff_cost > 5) return 0;
  avce_macroblock& mb = pe->mb;
  // Keeps the chroma bits: 0x2F becomes 0x20.
  mb.cbp &= 0xF0;
  avce_rt().block.copy_blk_16x16(pe->recon_y, pe->pred_y);
  // The counts must agree with the cleared cbp bits.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) mb.nnz_cache[0][avce_grid(x, y)] = 0;
  return 1;
}

int32_t md_code_8x8(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  // Clears bits 1 to 4 in rows 1 to 4, the macroblock's own 4x4 grid, and leaves the surrounding
  // flags as loaded.
  for (auto& plane : mb.cbf_cache)
    for (int32_t r = 1; r <= 4; ++r) plane[r] &= uint8_t(~0x1E);
  // Starting with the 8x8 transform also restricts md_decide_sub8x8 to the unsplit shape.
  mb.transform_8x8 = !pe->small_blocks_allowed && pe->pps.transform_8x8_mode_flag ? 1 : 0;
  mb.mb_shape = avce_shape_8x8;
  mb.cbp = 0;
  int32_t coeff_cost = 0, motion_cost = 0;
  if (pe->preset.word6_24[1]) {
    avce_coder_state s;
    md_save_coder_state(pe, &s);
    for (int32_t b = 0; b < 4; ++b) coeff_cost += md_decide_sub8x8(pe, b);
    // Counting the four blocks moved the coder on; later counts must start from where the
    // macroblock began.
    md_restore_coder_state(pe, &s);
  } else {
    const avce_block_kernels& k = avce_rt().block;
    for (int32_t b = 0; b < 4; ++b) {
      const int32_t off = block_offset(b);
      motion_cost += me_decide_8x8(pe, b);
      copy_rows(pe->pred_y, pe->me8x8_best, 8 * (b & 1), 8 * (b >> 1), 8, 8);
      k.diff_blk_8x8(pe->resid_y + off, pe->src_y + off, pe->pred_y + off);
      coeff_cost += tq_code_inter8x8(pe, b);
    }
  }
  md_drop_small_luma(pe, coeff_cost);
  // Saved because the chroma step zeroes cbp: luma 0x05 and chroma 0x20 end as 0x25.
  const uint8_t luma = mb.cbp & 15;
  md_code_inter_chroma(pe);
  mb.cbp = uint8_t(mb.cbp | luma);
  pe->md_pending = 1;
  // The second size is tried only after a 4x4 coding with no split block. That coding is compared
  // first, and luma is then coded again from pred_y, even if its small levels were dropped above.
  if (!mb.transform_8x8 && pe->pps.transform_8x8_mode_flag && whole_blocks(mb)) {
    compare_pending(pe, best);
    mb.transform_8x8 = 1;
    md_code_inter_luma(pe);
  }
  return motion_cost;
}
