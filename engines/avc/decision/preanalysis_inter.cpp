// The inter choices of the pre-analysis. Each block is measured only at
// the positions the picture-level search stored (one or two per block) on
// the references' source pictures. Without weighting the 16x16 and 8x8
// list costs are the search's own costs; partitions and sub-blocks, and
// everything under weighting, are measured by plain SAD.
#include <climits>
#include <cstring>

#include "decision/pa_record.h"
#include "decision/preanalysis.h"
#include "decision/preanalysis_memo.h"
#include "motion/mc_fetch.h"
#include "motion/me_common.h"
#include "motion/me_search.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "support/avce_routines.h"

namespace {

using namespace avce_me;

typedef void (*source_fetch_fn)(uint8_t*, const avce_plane_set*, int32_t, int32_t);

// The least SAD or search cost a reference must beat to be taken.
constexpr int32_t kFirstBound = 65535;

struct Blk {
  int32_t ox, oy, w, h;  // luma offset in the macroblock and size
  source_fetch_fn fetch;
  avce_measure_blk_fn sad;
  int32_t off() const { return 16 * oy + ox; }
};

const avce_plane_set* source_of(const avce_picture_encoder* pe, int32_t l, int32_t r) {
  return pe->ref_lists->ref_list[l][r]->descriptor;
}

// The block predicted by vector mv of reference (l, r), unweighted, at its
// place in pred.
void fetch_mv(const avce_picture_encoder* pe, const Blk& b, int32_t l, int32_t r,
              const int16_t mv[2], uint8_t* pred) {
  b.fetch(pred + b.off(), source_of(pe, l, r), 4 * (pe->mb_px + b.ox) + mv[0],
          4 * (pe->mb_py + b.oy) + mv[1]);
}

// The block at stored position p: its vector into mv, its prediction into
// pred, its SAD.
int32_t fetch_at(const avce_picture_encoder* pe, const Blk& b, int32_t l, int32_t r, avce_mv p,
                 int16_t mv[2], uint8_t* pred) {
  vector_of(pe, p.x, p.y, b.ox, b.oy, mv);
  fetch_mv(pe, b, l, r, mv, pred);
  return b.sad(pe->src_y + b.off(), pred + b.off());
}

// The first position, and the second when it differs; the second stays
// only when strictly better.
int32_t better_of(const avce_picture_encoder* pe, const Blk& b, int32_t l, int32_t r, avce_mv first,
                  avce_mv second, int16_t mv[2], uint8_t* pred) {
  const int32_t d = fetch_at(pe, b, l, r, first, mv, pred);
  if (second == first) return d;
  alignas(16) uint8_t other[256];
  int16_t v[2];
  const int32_t d2 = fetch_at(pe, b, l, r, second, v, other);
  if (d2 >= d) return d;
  mv[0] = v[0], mv[1] = v[1];
  copy_block(pred, other, b.off(), b.w, b.h);
  return d2;
}

avce_mv moved(mb_motion_pos p, int32_t dx, int32_t dy) { return {p.x + 4 * dx, p.y + 4 * dy}; }

const avce_block_kernels& kernels() { return avce_rt().block; }

Blk blk_16x8(int32_t part) {
  return {0, 8 * part, 16, 8, mc_fetch_source_16x8, kernels().sad_blk_16x8};
}
Blk blk_8x16(int32_t part) {
  return {8 * part, 0, 8, 16, mc_fetch_source_8x16, kernels().sad_blk_8x16};
}
Blk blk_8x8(int32_t block) {
  return {8 * (block & 1), 8 * (block >> 1), 8, 8, mc_fetch_source_8x8, kernels().sad_blk_8x8};
}

// Sub-block at (sx, sy) of an 8x8 block: its own block's position moved
// there, or the neighbouring block's on `side`.
int32_t trial_sub(const avce_picture_encoder* pe, int32_t l, int32_t r, int32_t block, int32_t sx,
                  int32_t sy, int32_t w, int32_t h, int32_t side, int16_t mv[2], uint8_t* pred) {
  const source_fetch_fn fetch = w == 8   ? mc_fetch_source_8x4
                                : h == 8 ? mc_fetch_source_4x8
                                         : mc_fetch_source_4x4;
  const avce_measure_blk_fn sad = w == 8   ? kernels().sad_blk_8x4
                                  : h == 8 ? kernels().sad_blk_4x8
                                           : kernels().sad_blk_4x4;
  const Blk b{8 * (block & 1) + sx, 8 * (block >> 1) + sy, w, h, fetch, sad};
  const mb_motion_cell* cell = cell_of(pe, l, r);
  return better_of(pe, b, l, r, moved(cell->sub[block].pos, sx, sy),
                   me_neighbour_trial(pe, cell, block, side, b.ox, b.oy), mv, pred);
}

// A partition of 16x16, 16x8 or 8x16: how a reference is measured.
struct Shape {
  Blk b;
  const int32_t* k;
  int32_t part;
  // The part's SAD in the memo's sums (pa_part_16x8 ...), and the
  // memo's searched positions of its two trial vectors (see
  // pa_fetch_memo::kPositions).
  int32_t sums, first_position, second_position;
  // The search's cost of the reference's cell for the choice without
  // weighting.
  int32_t (*search_cost)(const mb_motion_cell*, int32_t part);
  // The trial vectors' SAD (unweighted prediction into pred); null: the
  // 16x16 position, whose list cost without weighting is the search's.
  int32_t (*trial)(avce_picture_encoder*, int32_t, int32_t, int32_t, int16_t*, uint8_t*);
  // The partition's two trial positions in a cell (first, second).
  void (*positions)(const mb_motion_cell*, int32_t part, avce_mv* first, avce_mv* second);
};

struct Choice {
  int8_t dir;
  int8_t ref[2];
  int16_t mv[2][2];
};

// The trial of a partition without weighting, its samples from the memo:
// the same choice as s.trial. Inlined with choose(), so that the shape's
// position function is known there.
[[gnu::always_inline]] inline int32_t memo_trial(avce_picture_encoder* pe, const Shape& s,
                                                 pa_fetch_memo* memo, int32_t l, int32_t r,
                                                 int16_t mv[2],
                                                 const pa_fetch_memo::entry** chosen) {
  const Blk& b = s.b;
  avce_mv first, second;
  s.positions(memo->cell[l][r], s.part, &first, &second);
  vector_of(pe, first.x, first.y, b.ox, b.oy, mv);
  *chosen = pa_memo_fetch(memo, pe, l, r, s.first_position, mv);
  const int32_t d = pa_memo_sad(*chosen, s.sums);
  if (second == first) return d;
  int16_t v[2];
  vector_of(pe, second.x, second.y, b.ox, b.oy, v);
  const pa_fetch_memo::entry* other = pa_memo_fetch(memo, pe, l, r, s.second_position, v);
  const int32_t d2 = pa_memo_sad(other, s.sums);
  if (d2 >= d) return d;
  mv[0] = v[0], mv[1] = v[1];
  *chosen = other;
  return d2;
}

// Inlined into each shape's caller, so that the shape's cost and position
// functions are known there and need no indirect calls.
[[gnu::always_inline]] inline int32_t choose(avce_picture_encoder* pe, const Shape& s,
                                             pa_fetch_memo* memo, Choice* out) {
  const Blk& b = s.b;
  const int32_t off = b.off(), lists = pe->slice_type == 1 ? 2 : 1;
  alignas(16) uint8_t pred[2][256], raw[2][256], fetched[256], weighted[256], bi[256];
  const pa_fetch_memo::entry* chosen[2] = {nullptr, nullptr};
  int32_t cost[2] = {INT_MAX, INT_MAX};
  *out = Choice{0, {-1, -1}, {{0, 0}, {0, 0}}};
  for (int32_t l = 0; l < lists; ++l) {
    const int32_t n = references_of(pe->ref_lists, l);
    int32_t best = kFirstBound, ref = 0;
    int16_t mv[2] = {0, 0};
    if (n > 0 && !pe->wp_active) {
      for (int32_t r = 0; r < n; ++r) {
        const int32_t v = s.search_cost(memo->cell[l][r], s.part);
        if (v < best) best = v, ref = r;
      }
      if (s.trial) {
        best = memo_trial(pe, s, memo, l, ref, mv, &chosen[l]);
      } else {
        const mb_motion_cell* c = memo->cell[l][ref];
        vector_of(pe, c->pos.x, c->pos.y, 0, 0, mv);
      }
    } else if (n > 0) {
      for (int32_t r = 0; r < n; ++r) {
        int16_t v[2];
        if (s.trial)
          s.trial(pe, l, r, s.part, v, fetched);
        else
          fetch_at(pe, b, l, r, avce_mv_of(cell_of(pe, l, r)->pos), v, fetched);
        weight_block(pe, l, r, weighted + off, fetched + off, b.w, b.h);
        const int32_t d = b.sad(pe->src_y + off, weighted + off);
        if (d >= best) continue;
        best = d, ref = r, mv[0] = v[0], mv[1] = v[1];
        copy_block(raw[l], fetched, off, b.w, b.h);
        copy_block(pred[l], weighted, off, b.w, b.h);
      }
    }
    if (n == 0) continue;
    cost[l] = best + s.k[0];
    out->ref[l] = int8_t(ref);
    out->mv[l][0] = mv[0], out->mv[l][1] = mv[1];
  }
  if (lists == 1) return cost[0];
  int32_t cost_bi = INT_MAX;
  if (cost[0] != INT_MAX && cost[1] != INT_MAX && bi_allowed(pe, out->ref[0], out->ref[1])) {
    if (pe->wp_active) {
      weight_bi_block(pe, out->ref[0], out->ref[1], bi + off, raw[0] + off, raw[1] + off, b.w, b.h);
      cost_bi = b.sad(pe->src_y + off, bi + off) + s.k[1];
    } else {
      // Without weighting the 16x16 choice fetched nothing yet.
      if (!s.trial)
        for (int32_t l = 0; l < 2; ++l)
          chosen[l] = pa_memo_fetch(memo, pe, l, out->ref[l], 0, out->mv[l]);
      cost_bi = pa_memo_bi_sad(memo, pe, chosen[0], chosen[1], s.sums) + s.k[1];
    }
  }
  out->dir = int8_t(direction_of(cost[0], cost[1], cost_bi));
  return out->dir == 2 ? cost_bi : cost[out->dir];
}

int32_t cost_16x16(const mb_motion_cell* c, int32_t) { return c->cost; }
int32_t cost_16x8(const mb_motion_cell* c, int32_t p) {
  return c->sub[2 * p].cost + c->sub[2 * p + 1].cost;
}
int32_t cost_8x16(const mb_motion_cell* c, int32_t p) {
  return c->sub[p].cost + c->sub[p + 2].cost;
}

// A 16x8 half tries the vectors of its two 8x8 blocks, an 8x16 half those
// of its upper and lower blocks: the blocks' stored positions moved to the
// half's top-left sample.
void positions_16x8(const mb_motion_cell* c, int32_t p, avce_mv* first, avce_mv* second) {
  *first = avce_mv_of(c->sub[2 * p].pos);
  *second = moved(c->sub[2 * p + 1].pos, -8, 0);
}
void positions_8x16(const mb_motion_cell* c, int32_t p, avce_mv* first, avce_mv* second) {
  *first = avce_mv_of(c->sub[p].pos);
  *second = moved(c->sub[p + 2].pos, 0, -8);
}

// By sub-shape (8x8, 8x4, 4x8, 4x4), the sub-block that covers 4x4 block s
// (raster order in the 8x8 block).
constexpr int8_t kCovering[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 2, 3}};

int32_t cache_entry(int32_t block, int32_t s) {
  return avce_grid(2 * (block & 1) + (s & 1), (block & 2) + (s >> 1));
}

}  // namespace

int32_t pa_trial_16x8(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t part, int16_t mv[2],
                      uint8_t* pred) {
  avce_mv first, second;
  positions_16x8(cell_of(pe, l, r), part, &first, &second);
  return better_of(pe, blk_16x8(part), l, r, first, second, mv, pred);
}

int32_t pa_trial_8x16(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t part, int16_t mv[2],
                      uint8_t* pred) {
  avce_mv first, second;
  positions_8x16(cell_of(pe, l, r), part, &first, &second);
  return better_of(pe, blk_8x16(part), l, r, first, second, mv, pred);
}

int32_t pa_trial_8x4(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t block, int32_t sub,
                     int16_t mv[2], uint8_t* pred) {
  return trial_sub(pe, l, r, block, 0, 4 * sub, 8, 4, sub, mv, pred);
}

int32_t pa_trial_4x8(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t block, int32_t sub,
                     int16_t mv[2], uint8_t* pred) {
  return trial_sub(pe, l, r, block, 4 * sub, 0, 4, 8, 2 + sub, mv, pred);
}

int32_t pa_trial_4x4(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t block, int32_t sub,
                     int16_t mv[2], uint8_t* pred) {
  return trial_sub(pe, l, r, block, 4 * (sub & 1), 4 * (sub >> 1), 4, 4, 2 + (sub & 1), mv, pred);
}

int32_t pa_inter_16x16(avce_picture_encoder* pe, pa_fetch_memo* memo) {
  const Shape s{{0, 0, 16, 16, mc_fetch_source_16x16, kernels().sad_blk_16x16},
                avce_pa_k16x16,
                0,
                pa_part_16x16,
                0,
                0,
                cost_16x16,
                nullptr,
                nullptr};
  Choice c;
  const int32_t cost = choose(pe, s, memo, &c);
  avce_pa_record& rec = pe->pa_records[pe->mb_addr];
  rec.dir16x16 = c.dir;
  for (int32_t l = 0; l < 2; ++l) {
    rec.ref16x16[l] = c.ref[l];
    rec.mv16x16[l][0] = c.mv[l][0], rec.mv16x16[l][1] = c.mv[l][1];
  }
  return cost;
}

int32_t pa_inter_16x8(avce_picture_encoder* pe, int32_t part, pa_fetch_memo* memo) {
  const Shape s{blk_16x8(part), avce_pa_k16x8, part,          pa_part_16x8 + part, 1 + 2 * part,
                2 + 2 * part,   cost_16x8,     pa_trial_16x8, positions_16x8};
  Choice c;
  const int32_t cost = choose(pe, s, memo, &c);
  avce_pa_record& rec = pe->pa_records[pe->mb_addr];
  rec.dir16x8[part] = c.dir;
  for (int32_t l = 0; l < 2; ++l) {
    rec.ref16x8[l][part] = c.ref[l];
    rec.mv16x8[l][part][0] = c.mv[l][0], rec.mv16x8[l][part][1] = c.mv[l][1];
  }
  return cost;
}

int32_t pa_inter_8x16(avce_picture_encoder* pe, int32_t part, pa_fetch_memo* memo) {
  const Shape s{blk_8x16(part), avce_pa_k16x8, part,          pa_part_8x16 + part, 1 + part,
                3 + part,       cost_8x16,     pa_trial_8x16, positions_8x16};
  Choice c;
  const int32_t cost = choose(pe, s, memo, &c);
  avce_pa_record& rec = pe->pa_records[pe->mb_addr];
  rec.dir8x16[part] = c.dir;
  for (int32_t l = 0; l < 2; ++l) {
    rec.ref8x16[l][part] = c.ref[l];
    rec.mv8x16[l][part][0] = c.mv[l][0], rec.mv8x16[l][part][1] = c.mv[l][1];
  }
  return cost;
}

int32_t pa_inter_sub8x8(avce_picture_encoder* pe, int32_t block, int32_t sub_shape, int32_t* dir,
                        pa_fetch_memo* memo) {
  typedef int32_t (*trial_fn)(avce_picture_encoder*, int32_t, int32_t, int32_t, int32_t, int16_t*,
                              uint8_t*);
  static const trial_fn kTrials[4] = {nullptr, pa_trial_8x4, pa_trial_4x8, pa_trial_4x4};
  static const int32_t* const kAddends[4] = {avce_pa_k8x8, avce_pa_k8x4, avce_pa_k8x4,
                                             avce_pa_k4x4};
  const int32_t shape = (sub_shape - avce_sub_8x8) & 3, parts = shape == 0 ? 1 : shape == 3 ? 4 : 2;
  const trial_fn trial = kTrials[shape];
  const int32_t* k = kAddends[shape];
  const Blk b = blk_8x8(block);
  const int32_t off = b.off(), lists = pe->slice_type == 1 ? 2 : 1;
  alignas(16) uint8_t pred[2][256], raw[2][256], fetched[256], weighted[256], bi[256];
  const pa_fetch_memo::entry* chosen[2] = {nullptr, nullptr};
  int32_t cost[2] = {INT_MAX, INT_MAX}, ref[2] = {0, 0};
  int16_t mv[2][4][2] = {};
  avce_macroblock& mb = pe->mb;
  for (int32_t l = 0; l < lists; ++l) {
    const int32_t n = references_of(pe->ref_lists, l);
    if (n == 0) continue;
    if (!trial) {
      int32_t best = kFirstBound;
      if (!pe->wp_active) {
        for (int32_t r = 0; r < n; ++r) {
          const int32_t v = memo->cell[l][r]->sub[block].cost + (r ? avce_pa_ref_penalty : 0);
          if (v < best) best = v, ref[l] = r;
        }
        // Only the average of both lists needs the samples.
        const mb_motion_pos p = memo->cell[l][ref[l]]->sub[block].pos;
        vector_of(pe, p.x, p.y, b.ox, b.oy, mv[l][0]);
        if (lists == 2) chosen[l] = pa_memo_fetch(memo, pe, l, ref[l], 1 + block, mv[l][0]);
      } else {
        for (int32_t r = 0; r < n; ++r) {
          int16_t v[2];
          fetch_at(pe, b, l, r, avce_mv_of(cell_of(pe, l, r)->sub[block].pos), v, fetched);
          weight_block(pe, l, r, weighted + off, fetched + off, 8, 8);
          const int32_t d = b.sad(pe->src_y + off, weighted + off) + (r ? avce_pa_ref_penalty : 0);
          if (d >= best) continue;
          best = d, ref[l] = r, mv[l][0][0] = v[0], mv[l][0][1] = v[1];
          copy_block(raw[l], fetched, off, 8, 8);
          copy_block(pred[l], weighted, off, 8, 8);
        }
      }
      cost[l] = best + k[0];
    } else {
      for (int32_t r = 0; r < n; ++r) {
        int16_t v[4][2];
        int32_t c = k[0];
        for (int32_t p = 0; p < parts; ++p) c += trial(pe, l, r, block, p, v[p], fetched);
        if (pe->wp_active) {
          weight_block(pe, l, r, weighted + off, fetched + off, 8, 8);
          c = k[0] + b.sad(pe->src_y + off, weighted + off);
        }
        if (c >= cost[l]) continue;
        cost[l] = c, ref[l] = r;
        std::memcpy(mv[l], v, sizeof(int16_t) * 2 * size_t(parts));
        copy_block(raw[l], fetched, off, 8, 8);
        copy_block(pred[l], pe->wp_active ? weighted : fetched, off, 8, 8);
      }
    }
  }
  int32_t d = 0, result = cost[0];
  if (lists == 2) {
    int32_t cost_bi = INT_MAX;
    if (cost[0] != INT_MAX && cost[1] != INT_MAX && bi_allowed(pe, ref[0], ref[1])) {
      if (pe->wp_active) {
        weight_bi_block(pe, ref[0], ref[1], bi + off, raw[0] + off, raw[1] + off, 8, 8);
        cost_bi = b.sad(pe->src_y + off, bi + off) + k[1];
      } else if (!trial) {
        cost_bi = pa_memo_bi_sad(memo, pe, chosen[0], chosen[1], block) + k[1];
      } else {
        avce_rt().mc.avg_8x8(bi + off, pred[0] + off, pred[1] + off);
        cost_bi = b.sad(pe->src_y + off, bi + off) + k[1];
      }
    }
    d = direction_of(cost[0], cost[1], cost_bi);
    result = d == 2 ? cost_bi : cost[d];
  }
  *dir = d;
  const int32_t e = cache_entry(block, 0), entries[4] = {e, e + 1, e + 6, e + 7};
  for (int32_t l = 0; l < lists; ++l)
    for (int32_t s = 0; s < 4; ++s) {
      mb.ref_idx_cache[l][entries[s]] = int8_t(ref[l]);
      std::memcpy(mb.mv_cache[l][entries[s]], mv[l][kCovering[shape][s]], 4);
    }
  return result;
}

namespace {

// What the four 8x8 blocks of a macroblock share, worked out once: the
// records and caches take byte stores, after which the compiler would
// load the encoder's fields again for every block.
struct block_context {
  int32_t lists, n[2], mb_px, mb_py;
  avce_pa_record* rec;
  avce_macroblock* mb;
};

block_context context_of(avce_picture_encoder* pe) {
  const int32_t lists = pe->slice_type == 1 ? 2 : 1;
  return {lists,
          {references_of(pe->ref_lists, 0), lists == 2 ? references_of(pe->ref_lists, 1) : 0},
          pe->mb_px,
          pe->mb_py,
          &pe->pa_records[pe->mb_addr],
          &pe->mb};
}

// pa_inter_8x8 with the undivided sub-shape alone and no weighting: the
// same record and caches as pa_inter_sub8x8's choice copied by it.
[[gnu::always_inline]] inline int32_t undivided_8x8(avce_picture_encoder* pe,
                                                    const block_context& k, int32_t block,
                                                    pa_fetch_memo* memo) {
  const int32_t lists = k.lists, ox = 8 * (block & 1), oy = 8 * (block >> 1);
  int32_t cost[2] = {INT_MAX, INT_MAX}, ref[2] = {0, 0};
  int16_t mv[2][2] = {};
  const pa_fetch_memo::entry* chosen[2] = {nullptr, nullptr};
  for (int32_t l = 0; l < lists; ++l) {
    const int32_t n = k.n[l];
    if (n == 0) continue;
    int32_t best = kFirstBound;
    for (int32_t r = 0; r < n; ++r) {
      const int32_t v = memo->cell[l][r]->sub[block].cost + (r ? avce_pa_ref_penalty : 0);
      if (v < best) best = v, ref[l] = r;
    }
    const mb_motion_pos p = memo->cell[l][ref[l]]->sub[block].pos;
    vector_at(k.mb_px, k.mb_py, p.x, p.y, ox, oy, mv[l]);
    if (lists == 2) chosen[l] = pa_memo_fetch(memo, pe, l, ref[l], 1 + block, mv[l]);
    cost[l] = best + avce_pa_k8x8[0];
  }
  int32_t d = 0, result = cost[0];
  if (lists == 2) {
    // Without weighting every pair may be bi-predicted.
    int32_t cost_bi = INT_MAX;
    if (cost[0] != INT_MAX && cost[1] != INT_MAX)
      cost_bi = pa_memo_bi_sad(memo, pe, chosen[0], chosen[1], block) + avce_pa_k8x8[1];
    d = direction_of(cost[0], cost[1], cost_bi);
    result = d == 2 ? cost_bi : cost[d];
  }
  avce_pa_record& rec = *k.rec;
  rec.dir8x8[block] = int8_t(d);
  rec.sub_mb_code[block] = uint8_t(0x54 | (d + 1));
  avce_macroblock& mb = *k.mb;
  const int32_t e = cache_entry(block, 0), entries[4] = {e, e + 1, e + 6, e + 7};
  for (int32_t l = 0; l < 2; ++l) {
    if (l >= lists) {
      rec.ref8x8[l][block] = -1;
      std::memset(rec.mv8x8[l][block], 0, sizeof rec.mv8x8[l][block]);
      continue;
    }
    rec.ref8x8[l][block] = int8_t(ref[l]);
    // The block's cache entries are two rows of two neighbours, its record
    // four vectors in a row: whole rows stored at once.
    uint32_t v;
    std::memcpy(&v, mv[l], 4);
    const uint64_t two = v * 0x0000000100000001ull;
    const uint16_t refs = uint16_t(uint8_t(ref[l]) * 0x0101u);
    for (int32_t row = 0; row < 2; ++row) {
      std::memcpy(&mb.ref_idx_cache[l][entries[2 * row]], &refs, 2);
      std::memcpy(mb.mv_cache[l][entries[2 * row]], &two, 8);
      std::memcpy(rec.mv8x8[l][block][2 * row], &two, 8);
    }
  }
  return result;
}

}  // namespace

int32_t pa_inter_8x8(avce_picture_encoder* pe, int32_t block, pa_fetch_memo* memo) {
  if (!pe->try_sub8x8 && !pe->wp_active) return undivided_8x8(pe, context_of(pe), block, memo);
  static const uint8_t kCodes[4] = {0x54, 0x10, 0x04, 0x00};
  const int32_t last = pe->try_sub8x8 ? avce_sub_4x4 : avce_sub_8x8;
  const int32_t lists = pe->slice_type == 1 ? 2 : 1;
  avce_pa_record& rec = pe->pa_records[pe->mb_addr];
  const avce_macroblock& mb = pe->mb;
  // The block's four cache entries: two rows of two.
  const int32_t e = cache_entry(block, 0), entries[4] = {e, e + 1, e + 6, e + 7};
  int32_t best = INT_MAX;
  for (int32_t shape = avce_sub_8x8; shape <= last; ++shape) {
    int32_t dir;
    const int32_t cost = pa_inter_sub8x8(pe, block, shape, &dir, memo);
    if (cost >= best) continue;
    best = cost;
    rec.dir8x8[block] = int8_t(dir);
    rec.sub_mb_code[block] = uint8_t(kCodes[shape - avce_sub_8x8] | (dir + 1));
    for (int32_t l = 0; l < lists; ++l) {
      rec.ref8x8[l][block] = mb.ref_idx_cache[l][e];
      for (int32_t s = 0; s < 4; ++s)
        std::memcpy(rec.mv8x8[l][block][s], mb.mv_cache[l][entries[s]], 4);
    }
    for (int32_t l = lists; l < 2; ++l) {
      rec.ref8x8[l][block] = -1;
      std::memset(rec.mv8x8[l][block], 0, sizeof rec.mv8x8[l][block]);
    }
  }
  return best;
}

int32_t pa_inter_8x8_blocks(avce_picture_encoder* pe, pa_fetch_memo* memo) {
  int32_t c = 0;
  if (pe->try_sub8x8 || pe->wp_active) {
    for (int32_t b = 0; b < 4; ++b) c += pa_inter_8x8(pe, b, memo);
    return c;
  }
  const block_context k = context_of(pe);
  for (int32_t b = 0; b < 4; ++b) c += undivided_8x8(pe, k, b, memo);
  return c;
}

int32_t pa_inter_16x16(avce_picture_encoder* pe) {
  pa_fetch_memo memo(pe);
  return pa_inter_16x16(pe, &memo);
}

int32_t pa_inter_16x8(avce_picture_encoder* pe, int32_t part) {
  pa_fetch_memo memo(pe);
  return pa_inter_16x8(pe, part, &memo);
}

int32_t pa_inter_8x16(avce_picture_encoder* pe, int32_t part) {
  pa_fetch_memo memo(pe);
  return pa_inter_8x16(pe, part, &memo);
}

int32_t pa_inter_8x8(avce_picture_encoder* pe, int32_t block) {
  pa_fetch_memo memo(pe);
  return pa_inter_8x8(pe, block, &memo);
}

int32_t pa_inter_sub8x8(avce_picture_encoder* pe, int32_t block, int32_t sub_shape, int32_t* dir) {
  pa_fetch_memo memo(pe);
  return pa_inter_sub8x8(pe, block, sub_shape, dir, &memo);
}
