// One 8x8 block with one sub-shape: per list the reference and the
// sub-blocks' vectors, then the direction, into the caches.
#include <climits>
#include <cstring>

#include "kernels/dist_select.h"
#include "motion/me_common.h"
#include "motion/mc_fetch.h"
#include "motion/me_search.h"
#include "support/avce_routines.h"

namespace {

using namespace avce_me;

struct SubShape {
  int32_t parts;  // sub-blocks
  const int32_t* k;
  int32_t (*trial)(avce_picture_encoder*, const avce_ref_picture*, int32_t, int32_t, int16_t*,
                   uint8_t*, const mb_motion_cell*);
};

// The sub-block that covers 4x4 block s (raster order in the 8x8 block).
int32_t covering(int32_t shape, int32_t s) {
  switch (shape) {
    case avce_sub_8x8:
      return 0;
    case avce_sub_8x4:
      return s >> 1;
    case avce_sub_4x8:
      return s & 1;
    default:
      return s;
  }
}

// The list's choice for the block: its reference, vectors by sub-block and
// cost; its prediction lands in `out` at the block's place. Filled in place
// by the choosers: a returned copy is stored in parts and read back whole,
// which waits on every part's store.
struct ListChoice {
  int32_t ref;
  int16_t mv[4][2];
  int32_t cost;
};

// The block's own position of reference r of list l into pred at the
// block's place: from `own` where the caller fetched it, else fetched;
// its vector into mv.
void own_8x8(avce_picture_encoder* pe, const avce_own_8x8* own, int32_t l, int32_t r,
             int32_t block, uint8_t* pred, int16_t mv[2]) {
  const int32_t ox = 8 * (block & 1), oy = 8 * (block >> 1);
  const mb_motion_cell* cell = cell_of(pe, l, r);
  if (!own) {
    me_fetch_own_8x8(pe, pe->ref_lists->ref_list[l][r], block, pred, cell);
  } else {
    const uint8_t* src = own->block[l][r];
    for (int32_t j = 0; j < 8; ++j) std::memcpy(pred + 16 * (oy + j) + ox, src + 16 * j, 8);
  }
  if (mv) vector_of(pe, cell->sub[block].pos.x, cell->sub[block].pos.y, ox, oy, mv);
}

// The 8x8 shape's trial of one reference: its own position alone.
int32_t try_8x8(avce_picture_encoder* pe, const avce_own_8x8* own, int32_t l, int32_t r,
                int32_t block, int16_t mv[2], uint8_t* pred) {
  if (!own)
    return me_try_8x8(pe, pe->ref_lists->ref_list[l][r], block, mv, pred, cell_of(pe, l, r));
  own_8x8(pe, own, l, r, block, pred, mv);
  const int32_t off = 16 * 8 * (block >> 1) + 8 * (block & 1);
  return dist_blk_8x8(pe->src_y + off, pred + off, distortion_kind(pe));
}

void choose_8x8(avce_picture_encoder* pe, const avce_own_8x8* own, int32_t l, int32_t block,
                uint8_t* out, ListChoice& c) {
  const avce_ref_lists* lists = pe->ref_lists;
  const int32_t kind = distortion_kind(pe), n = references_of(lists, l);
  const int32_t off = 16 * 8 * (block >> 1) + 8 * (block & 1);
  c = ListChoice{0, {}, 0};
  if (!pe->wp_active) {
    // The first reference is always taken (see the partitions).
    int32_t least = 0;
    for (int32_t r = 0; r < n; ++r) {
      const int32_t v = cell_of(pe, l, r)->sub[block].cost + (r ? avce_me_ref_penalty : 0);
      if (r && v >= least) continue;
      c.ref = r, least = v;
    }
    c.cost = try_8x8(pe, own, l, c.ref, block, c.mv[0], out);
    return;
  }
  alignas(16) uint8_t weighted[256];
  for (int32_t r = 0; r < n; ++r) {
    int16_t mv[2];
    try_8x8(pe, own, l, r, block, mv, pe->me_ref_pred[l][r]);
    weight_block(pe, l, r, weighted + off, pe->me_ref_pred[l][r] + off, 8, 8);
    const int32_t v =
        dist_blk_8x8(pe->src_y + off, weighted + off, kind) + (r ? avce_me_ref_penalty : 0);
    if (r && v >= c.cost) continue;
    c.ref = r, c.cost = v, c.mv[0][0] = mv[0], c.mv[0][1] = mv[1];
    copy_block(out, weighted, off, 8, 8);
  }
}

void choose_split(avce_picture_encoder* pe, const avce_own_8x8* own, const SubShape& sh, int32_t l,
                  int32_t block, uint8_t* out, ListChoice& c) {
  const avce_ref_lists* lists = pe->ref_lists;
  const int32_t kind = distortion_kind(pe), n = references_of(lists, l);
  const int32_t off = 16 * 8 * (block >> 1) + 8 * (block & 1);
  const int32_t addend = me_addend(pe->rc.lambda_motion, sh.k[0]);
  c = ListChoice{0, {}, INT32_MAX};
  alignas(16) uint8_t weighted[256];
  for (int32_t r = 0; r < n; ++r) {
    // The reference's block assembled from its sub-blocks, unweighted: the
    // block's own position fetched once for the first trials of them all.
    // Unweighted, the first reference's block and vectors go straight to
    // the choice, which only a better reference replaces: a copy of them
    // would read back stores just made, waiting on them.
    const bool direct = r == 0 && !pe->wp_active;
    uint8_t* pred = direct ? out : pe->me_ref_pred[l][r];
    const avce_ref_picture* ref = lists->ref_list[l][r];
    const mb_motion_cell* cell = cell_of(pe, l, r);
    own_8x8(pe, own, l, r, block, pred, nullptr);
    int16_t own[4][2];
    int16_t (*mv)[2] = direct ? c.mv : own;
    int32_t cost = 0;
    for (int32_t p = 0; p < sh.parts; ++p) cost += sh.trial(pe, ref, block, p, mv[p], pred, cell);
    const uint8_t* result = pred;
    if (pe->wp_active) {
      weight_block(pe, l, r, weighted + off, pred + off, 8, 8);
      cost = dist_blk_8x8(pe->src_y + off, weighted + off, kind);
      result = weighted;
    }
    cost += addend;
    if (r && cost >= c.cost) continue;
    c.ref = r, c.cost = cost;
    if (direct) continue;
    // Each vector whole, as the trials stored it.
    for (int32_t p = 0; p < sh.parts; ++p) std::memcpy(c.mv[p], mv[p], 4);
    copy_block(out, result, off, 8, 8);
  }
}

}  // namespace

namespace {

int32_t search_sub8x8(avce_picture_encoder* pe, int32_t sub_shape, int32_t block,
                      const avce_own_8x8* own) {
  static const SubShape kShapes[4] = {{1, avce_me_k8x8, nullptr},
                                      {2, avce_me_k8x4, me_try_8x4_on_own},
                                      {2, avce_me_k8x4, me_try_4x8_on_own},
                                      {4, avce_me_k4x4, me_try_4x4_on_own}};
  const SubShape& sh = kShapes[(sub_shape - avce_sub_8x8) & 3];
  const int32_t kind = distortion_kind(pe), off = 16 * 8 * (block >> 1) + 8 * (block & 1);
  const int32_t list_count = pe->slice_type == 1 ? 2 : 1;
  // List 0, list 1 and both at the block's place.
  uint8_t* const out[3] = {pe->pred_y, pe->pred_cb, pe->pred_cr};
  avce_macroblock& mb = pe->mb;
  ListChoice c[2];
  for (int32_t l = 0; l < list_count; ++l) {
    if (sh.trial)
      choose_split(pe, own, sh, l, block, out[l], c[l]);
    else
      choose_8x8(pe, own, l, block, out[l], c[l]);
    if (!sh.trial) c[l].cost += me_addend(pe->rc.lambda_motion, sh.k[0]);
  }
  int32_t dir = 0, cost = c[0].cost;
  if (list_count == 2) {
    int32_t cost_bi = INT32_MAX;
    if (!pe->wp_active) {
      avce_rt().mc.avg_8x8(out[2] + off, out[0] + off, out[1] + off);
      cost_bi = dist_blk_8x8(pe->src_y + off, out[2] + off, kind);
    } else if (bi_allowed(pe, c[0].ref, c[1].ref)) {
      weight_bi_block(pe, c[0].ref, c[1].ref, out[2] + off, pe->me_ref_pred[0][c[0].ref] + off,
                      pe->me_ref_pred[1][c[1].ref] + off, 8, 8);
      cost_bi = dist_blk_8x8(pe->src_y + off, out[2] + off, kind);
    }
    if (cost_bi != INT32_MAX) cost_bi += me_addend(pe->rc.lambda_motion, sh.k[1]);
    dir = direction_of(c[0].cost, c[1].cost, cost_bi);
    cost = dir == 2 ? cost_bi : c[dir].cost;
    if (dir) copy_block(pe->pred_y, out[dir], off, 8, 8);
  }
  mb.pred_dir[block] = int8_t(dir);
  for (int32_t l = 0; l < list_count; ++l) {
    const bool used = dir == 2 || dir == l;
    for (int32_t s = 0; s < 4; ++s) {
      const int e = avce_grid(2 * (block & 1) + (s & 1), (block & 2) + (s >> 1));
      const int16_t* v = c[l].mv[covering(sub_shape, s)];
      mb.ref_idx_cache[l][e] = used ? int8_t(c[l].ref) : int8_t(-1);
      mb.mv_cache[l][e][0] = used ? v[0] : int16_t(0);
      mb.mv_cache[l][e][1] = used ? v[1] : int16_t(0);
    }
  }
  return cost;
}

}  // namespace

int32_t me_search_sub8x8(avce_picture_encoder* pe, int32_t sub_shape, int32_t block) {
  return search_sub8x8(pe, sub_shape, block, nullptr);
}

int32_t me_search_sub8x8_on(avce_picture_encoder* pe, int32_t sub_shape, int32_t block,
                            const avce_own_8x8& own) {
  return search_sub8x8(pe, sub_shape, block, &own);
}

void me_fetch_own_all(avce_picture_encoder* pe, int32_t block, avce_own_8x8* own) {
  const int32_t ox = 8 * (block & 1), oy = 8 * (block >> 1);
  const int32_t list_count = pe->slice_type == 1 ? 2 : 1;
  for (int32_t l = 0; l < list_count; ++l)
    for (int32_t r = 0; r < references_of(pe->ref_lists, l); ++r) {
      const mb_motion_cell* cell = cell_of(pe, l, r);
      int16_t mv[2];
      vector_of(pe, cell->sub[block].pos.x, cell->sub[block].pos.y, ox, oy, mv);
      mc_fetch_luma_8x8(own->block[l][r], pe->ref_lists->ref_list[l][r],
                        4 * (pe->mb_px + ox) + mv[0], 4 * (pe->mb_py + oy) + mv[1]);
    }
}
