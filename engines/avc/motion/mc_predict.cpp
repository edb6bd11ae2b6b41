// Inter prediction by partition.
#include "motion/mc_predict.h"

#include <cstring>

#include "motion/mc_chroma.h"
#include "motion/mc_fetch.h"
#include "motion/mc_table.h"
#include "motion/weighted_pred.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

constexpr uint8_t kOneBlockShapes = 0xD4;  // 16x16 and skip (and intra, never here)
constexpr uint8_t kWholeSubBlock = 0x14;   // one vector per list for the 8x8 block

typedef void (*fetch_fn)(uint8_t*, const avce_mc_luma&, int32_t, int32_t);

// Luma block of n x n samples at 4x4 block (bx, by) with direction dir.
void predict_luma_block(avce_picture_encoder* pe, int32_t bx, int32_t by, int32_t n, int32_t dir,
                        bool from_source) {
  const avce_macroblock& mb = pe->mb;
  const avce_ref_lists* l = pe->ref_lists;
  const int e = avce_grid(bx, by);
  const fetch_fn fetch = n == 16 ? mc_fetch_16x16 : n == 8 ? mc_fetch_8x8 : mc_fetch_4x4;
  alignas(16) uint8_t scratch[256];
  uint8_t* const out[2] = {pe->pred_y + 16 * 4 * by + 4 * bx, scratch + 16 * 4 * by + 4 * bx};
  const avce_wp_params& wp = pe->wp;
  auto planes_of = [&](int32_t d) {
    const avce_ref_picture* r = l->ref_list[d][mb.ref_idx_cache[d][e]];
    return from_source ? mc_luma_of_source(r->descriptor) : mc_luma_of_store(r);
  };
  const int32_t x = 4 * (pe->mb_px + 4 * bx), y = 4 * (pe->mb_py + 4 * by);
  if (dir != 2) {
    fetch(out[0], planes_of(dir), x + mb.mv_cache[dir][e][0], y + mb.mv_cache[dir][e][1]);
    if (!pe->wp_active) return;
    const int32_t ri = wp_index(pe, mb.ref_idx_cache[dir][e]);
    wp_apply_uni(out[0], n, n, out[0], wp.weight[dir][ri][0], wp.luma_round,
                 wp.luma_log2_weight_denom, wp.offset[dir][ri][0], pe->max_sample);
    return;
  }
  const avce_mc_luma p0 = planes_of(0), p1 = planes_of(1);
  const int32_t x0 = x + mb.mv_cache[0][e][0], y0 = y + mb.mv_cache[0][e][1];
  const int32_t x1 = x + mb.mv_cache[1][e][0], y1 = y + mb.mv_cache[1][e][1];
  const avce_mc_kernels& k = mc_kernels();
  // An unweighted bi prediction read straight from both references'
  // planes makes its two fetches and their average in one pass.
  if (!pe->wp_active && n >= 8) {
    const uint8_t *a0, *b0, *a1, *b1;
    if (mc_direct_sources(p0, n, x0, y0, &a0, &b0) && mc_direct_sources(p1, n, x1, y1, &a1, &b1)) {
      (n == 16 ? k.bi_16x16 : k.bi_8x8)(out[0], a0, b0, p0.sp.stride, a1, b1, p1.sp.stride);
      return;
    }
  }
  fetch(out[0], p0, x0, y0);
  fetch(out[1], p1, x1, y1);
  if (pe->wp_active) {
    const int32_t r0 = mb.ref_idx_cache[0][e], r1 = mb.ref_idx_cache[1][e];
    const avce_wp_pair& bw = wp_pair(pe, r0, r1);
    wp_apply_bi(out[0], n, n, out[0], bw[0][0], out[1], bw[0][1], 2 * wp.luma_round,
                wp.luma_log2_weight_denom + 1,
                (wp.offset[0][wp_index(pe, r0)][0] + wp.offset[1][wp_index(pe, r1)][0] + 1) >> 1,
                pe->max_sample);
    return;
  }
  (n == 16 ? k.avg_16x16 : n == 8 ? k.avg_8x8 : k.avg_4x4)(out[0], out[0], out[1]);
}

// Four undivided 8x8 blocks with one direction, reference and vector per
// list predict as one 16x16 block: every prediction sample depends only on
// its own position, vector and reference, so the samples are the same.
// Direct macroblocks ask this of every prediction, so the four blocks'
// codes and directions are tested as one word each, and each vector as one.
bool one_motion(const avce_macroblock& mb) {
  constexpr uint32_t kWholeAll = kWholeSubBlock * 0x01010101u;
  uint32_t codes, dirs;
  std::memcpy(&codes, mb.sub_mb_code, 4);
  std::memcpy(&dirs, mb.pred_dir, 4);
  if ((codes & kWholeAll) != kWholeAll || dirs != (dirs & 0xFF) * 0x01010101u) return false;
  const int32_t dir = mb.pred_dir[0];
  constexpr int e0 = avce_grid(0, 0), e1 = avce_grid(2, 0), e2 = avce_grid(0, 2),
                e3 = avce_grid(2, 2);
  for (int l = 0; l < 2; ++l) {
    if (dir != 2 && dir != l) continue;
    const int8_t* r = mb.ref_idx_cache[l];
    uint32_t v[4];
    std::memcpy(&v[0], mb.mv_cache[l][e0], 4);
    std::memcpy(&v[1], mb.mv_cache[l][e1], 4);
    std::memcpy(&v[2], mb.mv_cache[l][e2], 4);
    std::memcpy(&v[3], mb.mv_cache[l][e3], 4);
    if (r[e1] != r[e0] || r[e2] != r[e0] || r[e3] != r[e0] || v[1] != v[0] || v[2] != v[0] ||
        v[3] != v[0])
      return false;
  }
  return true;
}

void predict_luma_mb(avce_picture_encoder* pe, bool from_source) {
  const avce_macroblock& mb = pe->mb;
  if ((mb.mb_shape & kOneBlockShapes) || (mb.mb_shape == avce_shape_direct && one_motion(mb))) {
    predict_luma_block(pe, 0, 0, 16, mb.pred_dir[0], from_source);
    return;
  }
  bool whole = true;
  for (int b = 0; b < 4; ++b) whole &= (mb.sub_mb_code[b] & kWholeSubBlock) == kWholeSubBlock;
  for (int b = 0; b < 4; ++b) {
    const int32_t bx = 2 * (b & 1), by = b & 2;
    if (whole) {
      predict_luma_block(pe, bx, by, 8, mb.pred_dir[b], from_source);
      continue;
    }
    for (int s = 0; s < 4; ++s)
      predict_luma_block(pe, bx + (s & 1), by + (s >> 1), 4, mb.pred_dir[b], from_source);
  }
}

}  // namespace

void mc_predict_luma_16x16(avce_picture_encoder* pe, int32_t dir) {
  predict_luma_block(pe, 0, 0, 16, dir, false);
}

void mc_predict_luma_8x8(avce_picture_encoder* pe, int32_t dir, int32_t block) {
  predict_luma_block(pe, 2 * (block & 1), block & 2, 8, dir, false);
}

namespace {

// Whether the four 4x4 blocks of 8x8 block `block` share the references and
// vectors of the lists `dir` uses, as direct blocks under 8x8 inference do:
// then they predict as one 8x8 block (every sample depends only on its own
// position, vector and reference, so the samples are the same).
bool shared_motion(const avce_macroblock& mb, int32_t block, int32_t dir) {
  const int32_t bx = 2 * (block & 1), by = block & 2;
  const int e0 = avce_grid(bx, by);
  for (int l = 0; l < 2; ++l) {
    if (dir != 2 && dir != l) continue;
    for (int s = 1; s < 4; ++s) {
      const int e = avce_grid(bx + (s & 1), by + (s >> 1));
      if (mb.ref_idx_cache[l][e] != mb.ref_idx_cache[l][e0] ||
          mb.mv_cache[l][e][0] != mb.mv_cache[l][e0][0] ||
          mb.mv_cache[l][e][1] != mb.mv_cache[l][e0][1])
        return false;
    }
  }
  return true;
}

}  // namespace

void mc_predict_luma_4x4s(avce_picture_encoder* pe, int32_t block, int32_t dir) {
  if (shared_motion(pe->mb, block, dir)) {
    predict_luma_block(pe, 2 * (block & 1), block & 2, 8, dir, false);
    return;
  }
  for (int s = 0; s < 4; ++s)
    predict_luma_block(pe, 2 * (block & 1) + (s & 1), (block & 2) + (s >> 1), 4, dir, false);
}

void mc_predict_luma(avce_picture_encoder* pe) { predict_luma_mb(pe, false); }
void mc_predict_source(avce_picture_encoder* pe) { predict_luma_mb(pe, true); }

void mc_predict_chroma_block(avce_picture_encoder* pe, int32_t x, int32_t y, int32_t w, int32_t h,
                             int32_t dir) {
  const avce_macroblock& mb = pe->mb;
  const int e = avce_grid(x, y);
  // One 4x4 luma block is mb_width_c / 4 by mb_height_c / 4 chroma samples.
  const int32_t sx = pe->mb_width_c / 4, sy = pe->mb_height_c / 4;
  const int32_t cx = x * sx, cy = y * sy, cw = w * sx, ch = h * sy;
  const avce_wp_params& wp = pe->wp;
  const avce_mc_kernels& k = mc_kernels();
  const int off = 16 * cy + cx;
  auto interp = [&](uint8_t* const dst[2], int32_t list, int32_t ri) {
    if (pe->chroma_format_idc == 1) {
      mc_chroma_420_pair(pe, dst, cx, cy, cw, ch, list, ri, mb.mv_cache[list][e]);
      return;
    }
    for (int32_t c = 0; c < 2; ++c)
      mc_chroma_generic(pe, c, dst[c], cx, cy, cw, ch, list, ri, mb.mv_cache[list][e]);
  };
  uint8_t* const pred[2] = {pe->pred_cb, pe->pred_cr};
  if (dir != 2) {
    const int32_t ri = mb.ref_idx_cache[dir][e];
    interp(pred, dir, ri);
    if (!pe->wp_active) return;
    const int32_t wi = wp_index(pe, ri);
    for (int32_t c = 0; c < 2; ++c)
      wp_apply_uni(pred[c] + off, cw, ch, pred[c] + off, wp.weight[dir][wi][1 + c], wp.chroma_round,
                   wp.chroma_log2_weight_denom, wp.offset[dir][wi][1 + c], pe->max_sample);
    return;
  }
  alignas(16) uint8_t p0[2][256], p1[2][256];
  uint8_t* const first[2] = {p0[0], p0[1]};
  uint8_t* const second[2] = {p1[0], p1[1]};
  const int32_t r0 = mb.ref_idx_cache[0][e], r1 = mb.ref_idx_cache[1][e];
  // Both lists' blocks inside their planes are filtered and averaged in
  // one pass, with no blocks in between.
  if (!pe->wp_active && pe->chroma_format_idc == 1 && cw == 8) {
    avce_chroma_source a, b;
    if (mc_chroma_420_source(pe, cx, cy, ch, 0, r0, mb.mv_cache[0][e], &a) &&
        mc_chroma_420_source(pe, cx, cy, ch, 1, r1, mb.mv_cache[1][e], &b)) {
      k.chroma_bi8_pair(pred[0] + off, pred[1] + off, a, b, ch);
      return;
    }
  }
  interp(first, 0, r0);
  interp(second, 1, r1);
  for (int32_t c = 0; c < 2; ++c) {
    if (pe->wp_active) {
      const int32_t w0 = wp_index(pe, r0), w1 = wp_index(pe, r1);
      const avce_wp_pair& bw = wp_pair(pe, r0, r1);
      wp_apply_bi(pred[c] + off, cw, ch, p0[c] + off, bw[1 + c][0], p1[c] + off, bw[1 + c][1],
                  2 * wp.chroma_round, wp.chroma_log2_weight_denom + 1,
                  (wp.offset[0][w0][1 + c] + wp.offset[1][w1][1 + c] + 1) >> 1, pe->max_sample);
    } else if (cw == 8) {
      k.avg_8xn(pred[c] + off, p0[c] + off, p1[c] + off, ch);
    } else if (cw == 4) {
      k.avg_4xn(pred[c] + off, p0[c] + off, p1[c] + off, ch);
    } else {
      for (int32_t j = 0; j < ch; ++j)
        for (int32_t i = 0; i < cw; ++i)
          pred[c][off + 16 * j + i] =
              uint8_t((p0[c][off + 16 * j + i] + p1[c][off + 16 * j + i] + 1) >> 1);
    }
  }
}

void mc_predict_chroma(avce_picture_encoder* pe) {
  const avce_macroblock& mb = pe->mb;
  if ((mb.mb_shape & kOneBlockShapes) || (mb.mb_shape == avce_shape_direct && one_motion(mb))) {
    mc_predict_chroma_block(pe, 0, 0, 4, 4, mb.pred_dir[0]);
  } else if (mb.mb_shape == avce_shape_16x8) {
    mc_predict_chroma_block(pe, 0, 0, 4, 2, mb.pred_dir[0]);
    mc_predict_chroma_block(pe, 0, 2, 4, 2, mb.pred_dir[2]);
  } else if (mb.mb_shape == avce_shape_8x16) {
    mc_predict_chroma_block(pe, 0, 0, 2, 4, mb.pred_dir[0]);
    mc_predict_chroma_block(pe, 2, 0, 2, 4, mb.pred_dir[1]);
  } else {
    for (int b = 0; b < 4; ++b) {
      const int32_t bx = 2 * (b & 1), by = b & 2;
      if ((mb.sub_mb_code[b] & kWholeSubBlock) == kWholeSubBlock) {
        mc_predict_chroma_block(pe, bx, by, 2, 2, mb.pred_dir[b]);
        continue;
      }
      for (int s = 0; s < 4; ++s)
        mc_predict_chroma_block(pe, bx + (s & 1), by + (s >> 1), 1, 1, mb.pred_dir[b]);
    }
  }
}
