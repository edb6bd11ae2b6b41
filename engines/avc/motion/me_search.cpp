// The 16x16, 16x8 and 8x16 partitions: per list the reference and vector,
// then the direction.
#include "motion/me_search.h"

#include <climits>
#include <cstdint>

#include "kernels/dist_select.h"
#include "motion/mc_chroma.h"
#include "motion/mc_fetch.h"
#include "motion/mc_table.h"
#include "motion/me_common.h"

namespace {

using namespace avce_me;

typedef int32_t (*dist_fn)(const uint8_t*, const uint8_t*, int32_t);
typedef void (*avg_fn)(uint8_t*, const uint8_t*, const uint8_t*);
typedef int32_t (*avg_sad_fn)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*);

struct Partition {
  int32_t shape;  // 0 16x16, 1 16x8, 2 8x16
  int32_t part;
  int32_t ox, oy, w, h;
  const int32_t* k;
  dist_fn dist;
  avg_fn avg;
  avg_sad_fn avg_sad;  // the same fused with a SAD; null for 8x16
  uint8_t* pred[2];
  uint8_t* bi;
  int8_t* dir;
  int8_t* ref;       // per list
  int16_t (*mv)[2];  // per list
};

// The stored cost by which an unweighted search picks the reference.
int32_t stored_cost(const Partition& s, const mb_motion_cell* c) {
  switch (s.shape) {
    case 0:
      return c->cost;
    case 1:
      return c->sub[2 * s.part].cost + c->sub[2 * s.part + 1].cost;
    default:
      return c->sub[s.part].cost + c->sub[s.part + 2].cost;
  }
}

int32_t trial(avce_picture_encoder* pe, const Partition& s, int32_t l, int32_t r, int16_t mv[2],
              uint8_t* pred) {
  const avce_ref_picture* ref = pe->ref_lists->ref_list[l][r];
  const mb_motion_cell* c = cell_of(pe, l, r);
  if (s.shape == 1) return me_try_16x8(pe, ref, s.part, mv, pred, c);
  if (s.shape == 2) return me_try_8x16(pe, ref, s.part, mv, pred, c);
  vector_of(pe, c->pos.x, c->pos.y, 0, 0, mv);
  const int32_t x = 4 * pe->mb_px + mv[0], y = 4 * pe->mb_py + mv[1];
  if (dist_is_sad(distortion_kind(pe)))
    return mc_fetch_sad_16x16(pred, ref, x, y, pe->src_y, mc_ahead_covers(mv));
  mc_fetch_luma_16x16(pred, ref, x, y);
  return dist_blk_16x16(pe->src_y, pred, distortion_kind(pe));
}

int32_t search(avce_picture_encoder* pe, const Partition& s) {
  const avce_ref_lists* lists = pe->ref_lists;
  const int32_t kind = distortion_kind(pe), off = 16 * s.oy + s.ox;
  const double lambda = pe->rc.lambda_motion;
  const int32_t list_count = pe->slice_type == 1 ? 2 : 1;
  int32_t cost[2] = {INT32_MAX, INT32_MAX};
  for (int32_t l = 0; l < list_count; ++l) {
    const int32_t n = references_of(lists, l);
    // The first reference is always taken, so a list whose every stored
    // cost or distortion is at the highest still gets a reference.
    int32_t best = 0, d = 0;
    if (pe->wp_active) {
      for (int32_t r = 0; r < n; ++r) {
        int16_t mv[2];
        trial(pe, s, l, r, mv, pe->me_ref_pred[l][r]);
        weight_block(pe, l, r, pe->pred_y + off, pe->me_ref_pred[l][r] + off, s.w, s.h);
        const int32_t dr = s.dist(pe->src_y + off, pe->pred_y + off, kind);
        if (r && dr >= d) continue;
        best = r, d = dr;
        s.mv[l][0] = mv[0], s.mv[l][1] = mv[1];
        copy_block(s.pred[l], pe->pred_y, off, s.w, s.h);
      }
    } else {
      int32_t least = 0;
      for (int32_t r = 0; r < n; ++r) {
        const int32_t c = stored_cost(s, cell_of(pe, l, r));
        if (r && c >= least) continue;
        best = r, least = c;
      }
      d = trial(pe, s, l, best, s.mv[l], s.pred[l]);
    }
    s.ref[l] = int8_t(best);
    cost[l] = d + me_addend(lambda, s.k[0]);
  }
  if (list_count == 1) {
    *s.dir = 0;
    return cost[0];
  }
  int32_t cost_bi = INT32_MAX;
  if (!pe->wp_active) {
    int32_t d;
    if (s.avg_sad && dist_is_sad(kind)) {
      d = s.avg_sad(s.bi + off, s.pred[0] + off, s.pred[1] + off, pe->src_y + off);
    } else {
      s.avg(s.bi + off, s.pred[0] + off, s.pred[1] + off);
      d = s.dist(pe->src_y + off, s.bi + off, kind);
    }
    cost_bi = d + me_addend(lambda, s.k[1]);
  } else if (bi_allowed(pe, s.ref[0], s.ref[1])) {
    weight_bi_block(pe, s.ref[0], s.ref[1], s.bi + off, pe->me_ref_pred[0][s.ref[0]] + off,
                    pe->me_ref_pred[1][s.ref[1]] + off, s.w, s.h);
    cost_bi = s.dist(pe->src_y + off, s.bi + off, kind) + me_addend(lambda, s.k[1]);
  }
  const int32_t dir = direction_of(cost[0], cost[1], cost_bi);
  *s.dir = int8_t(dir);
  return dir == 2 ? cost_bi : cost[dir];
}

}  // namespace

namespace {

// The list's reference an unweighted search of the cell `ahead` places on
// (0: the macroblock's own) takes: the least stored cost, the first on ties.
int32_t unweighted_choice(const mb_motion_cell* const* c, int32_t count, int32_t ahead) {
  int32_t best = 0;
  for (int32_t r = 1; r < count; ++r)
    if (c[r][ahead].cost < c[best][ahead].cost) best = r;
  return best;
}

// The unweighted SAD search of the whole macroblock, the common case, with
// the general search's choices: per list the reference of least stored
// cost (the first on ties), its block fetched and measured in one pass,
// then both lists' blocks averaged and measured in one pass.
int32_t search_16x16_sad(avce_picture_encoder* pe, const avce_mc_kernels& k,
                         const mb_motion_cell* const* cells, const int32_t* counts,
                         int32_t list_count) {
  const avce_ref_lists* lists = pe->ref_lists;
  const double lambda = pe->rc.lambda_motion;
  const int32_t bx = 4 * pe->mb_px, by = 4 * pe->mb_py;
  int32_t cost[2];
  for (int32_t l = 0; l < list_count; ++l) {
    const mb_motion_cell* const* c = cells + l * avce_list_refs;
    const int32_t best = unweighted_choice(c, counts[l], 0);
    int16_t* const mv = pe->me16_mv[l];
    vector_of(pe, c[best]->pos.x, c[best]->pos.y, 0, 0, mv);
    pe->me16_ref[l] = int8_t(best);
    cost[l] = mc_fetch_sad_16x16(pe->me16_pred[l], lists->ref_list[l][best], bx + mv[0], by + mv[1],
                                 pe->src_y, mc_ahead_covers(mv)) +
              me_addend(lambda, avce_me_k16x16[0]);
  }
  if (list_count == 1) {
    pe->me16_dir = 0;
    return cost[0];
  }
  const int32_t cost_bi =
      k.avg_sad_16x16(pe->me16_bi, pe->me16_pred[0], pe->me16_pred[1], pe->src_y) +
      me_addend(lambda, avce_me_k16x16[1]);
  const int32_t dir = direction_of(cost[0], cost[1], cost_bi);
  pe->me16_dir = int8_t(dir);
  return dir == 2 ? cost_bi : cost[dir];
}

}  // namespace

namespace {

// How many macroblocks ahead along the cells the 16x16 search asks for the
// blocks it will read: far enough for the lines to come from memory, near
// enough for them to stay in the second level until read; and asks again
// for the luma of a nearer one for the first level, whose lines its fetch
// would otherwise wait for from the second.
constexpr int32_t kBlocksAhead = 4;
constexpr int32_t kBlocksSoon = 2;

// Asks for what the search and the macroblock's prediction of the cell
// `ahead` places on will read, as its stored results decide it: per list
// the luma block and the 4:2:0 chroma blocks of the reference an
// unweighted search takes (the least stored cost, the first on ties), or
// of every reference where a weighted search tries them all.
void read_ahead(const avce_picture_encoder* pe, const mb_motion_cell* const* cells,
                const int32_t* counts, int32_t list_count, int32_t ahead) {
  const avce_ref_lists* lists = pe->ref_lists;
  const bool chroma = pe->chroma_format_idc == 1;
  for (int32_t l = 0; l < list_count; ++l) {
    const mb_motion_cell* const* c = cells + l * avce_list_refs;
    int32_t first = 0, last = counts[l] - 1;
    if (!pe->wp_active) first = last = unweighted_choice(c, counts[l], ahead);
    for (int32_t r = first; r <= last; ++r) {
      const avce_ref_picture* ref = lists->ref_list[l][r];
      const mb_motion_pos p = c[r][ahead].pos;
      mc_prefetch_block_16x16(ref, p.x, p.y);
      // The chroma vector is the luma one, at the macroblock's chroma place:
      // its eighth-sample position is the luma quarter-sample one.
      if (chroma) mc_prefetch_chroma_8x8(ref, p.x, p.y + lists->chroma_field_offset[l][r]);
    }
  }
}

// The luma blocks of the cell `soon` places on for the first level, where
// an unweighted search fetches one block per list (a weighted one, one per
// reference, would fill it).
void read_soon(const avce_picture_encoder* pe, const mb_motion_cell* const* cells,
               const int32_t* counts, int32_t list_count, int32_t soon) {
  for (int32_t l = 0; l < list_count; ++l) {
    const mb_motion_cell* const* c = cells + l * avce_list_refs;
    const int32_t r = unweighted_choice(c, counts[l], soon);
    mc_prefetch_block_16x16(pe->ref_lists->ref_list[l][r], c[r][soon].pos.x, c[r][soon].pos.y,
                            true);
  }
}

}  // namespace

int32_t me_search_16x16(avce_picture_encoder* pe) {
  // The references' samples and search results that the macroblocks after
  // this one read (results as integers: they may lie past a row's end).
  const avce_ref_lists* lists = pe->ref_lists;
  const int32_t list_count = pe->slice_type == 1 ? 2 : 1;
  // The macroblock's cell index as cell_of finds it, worked out once.
  const int32_t px = pe->mb_px, py = pe->mb_py, at = (py >> 4) * pe->width_mbs + (px >> 4);
  const mb_motion_cell* cells[2 * avce_list_refs];
  int32_t counts[2];
  for (int32_t l = 0; l < list_count; ++l) {
    counts[l] = references_of(lists, l);
    cells[l * avce_list_refs] = lists->presearch[l][0] + at;  // taken even by an empty list
    for (int32_t r = 0; r < counts[l]; ++r) {
      const mb_motion_cell* c = lists->presearch[l][r] + at;
      cells[l * avce_list_refs + r] = c;
      mc_prefetch_ahead(lists->ref_list[l][r], px, py);
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(c) +
                                                       8 * sizeof(mb_motion_cell)));
    }
  }
  const int32_t cell_count = avce_me::result_rows(pe) * pe->width_mbs;
  if (at + kBlocksAhead < cell_count) read_ahead(pe, cells, counts, list_count, kBlocksAhead);
  if (!pe->wp_active && at + kBlocksSoon < cell_count)
    read_soon(pe, cells, counts, list_count, kBlocksSoon);
  const avce_mc_kernels& k = mc_kernels();
  if (!pe->wp_active && dist_is_sad(distortion_kind(pe)))
    return search_16x16_sad(pe, k, cells, counts, list_count);
  const Partition s{0,
                    0,
                    0,
                    0,
                    16,
                    16,
                    avce_me_k16x16,
                    dist_blk_16x16,
                    k.avg_16x16,
                    k.avg_sad_16x16,
                    {pe->me16_pred[0], pe->me16_pred[1]},
                    pe->me16_bi,
                    &pe->me16_dir,
                    pe->me16_ref,
                    pe->me16_mv};
  return search(pe, s);
}

int32_t me_search_16x8(avce_picture_encoder* pe, int32_t part) {
  const avce_mc_kernels& k = mc_kernels();
  const Partition s{1,
                    part,
                    0,
                    8 * part,
                    16,
                    8,
                    avce_me_k16x8,
                    dist_blk_16x8,
                    k.avg_16x8,
                    k.avg_sad_16x8,
                    {pe->me16x8_pred[0], pe->me16x8_pred[1]},
                    pe->me16x8_bi,
                    &pe->me16x8_dir[part],
                    pe->me16x8_ref[part],
                    pe->me16x8_mv[part]};
  return search(pe, s);
}

int32_t me_search_8x16(avce_picture_encoder* pe, int32_t part) {
  const avce_mc_kernels& k = mc_kernels();
  const Partition s{2,
                    part,
                    8 * part,
                    0,
                    8,
                    16,
                    avce_me_k16x8,
                    dist_blk_8x16,
                    k.avg_8x16,
                    nullptr,
                    {pe->me8x16_pred[0], pe->me8x16_pred[1]},
                    pe->me8x16_bi,
                    &pe->me8x16_dir[part],
                    pe->me8x16_ref[part],
                    pe->me8x16_mv[part]};
  return search(pe, s);
}
