// The searches of single blocks: each tests the proposal it is given first
// and searches only when that is not good enough, coarse to fine, following
// the motion through the chain pictures at the reduced levels.
#include "motion/search_levels.h"
#include "support/avce_routines.h"

using namespace avce_motion;

namespace {

// The proposal's early acceptance: strict for the coarse searches.
constexpr int32_t kBlock32Accept = 771;  // below
constexpr int32_t kBorderAccept = 150;   // at most
constexpr int32_t kLowCost = 1000;
constexpr int32_t kBorderMargin = 50;

// One window search per chain picture on level `l`, each around the last
// result within the chain radii; the block at (x, y) of the current picture
// is matched as a block of the level's size.
avce_match follow_chain(const motion_search_params* p, int32_t x, int32_t y, Level l,
                        avce_search_fn window, const Bounds& lim) {
  int32_t cp = 0;
  const uint8_t* cur = current_block(p->current, l, x, y, &cp);
  const Bounds b = lim.shifted(l);
  // Low window ends round up and high ends round down, so the window never reaches past the
  // radius. At l = 3, cx = 40 and radius 20, (20 + 7) >> 3 = 3 and 60 >> 3 = 7, which is 24 to 56
  // inside 20 to 60.
  const int32_t round = (1 << l) - 1;
  int32_t cx = 4 * x, cy = 4 * y;
  // Positions are absolute, not displacements. This start value is returned as it is, with the
  // no-match cost, when the chain is empty.
  avce_match m{int16_t(cx >> l), int16_t(cy >> l), avce_no_match};
  for (int32_t k = 0; k < p->n; ++k) {
    const Plane ref = plane_of(p->chain[k], l);
    const int32_t x0 = std::max((cx - p->radius_x + round) >> l, b.xlo);
    const int32_t x1 = std::min((cx + p->radius_x) >> l, b.xhi);
    const int32_t y0 = std::max((cy - p->radius_y + round) >> l, b.ylo);
    const int32_t y1 = std::min((cy + p->radius_y) >> l, b.yhi);
    m = window(ref.data, ref.pitch, x0, y0, x1, y1, cur, cp);
    // The next picture's window is centred on this match, so it goes back to the finer units of
    // the radii; only the last picture's match and cost are returned.
    cx = m.x << l;
    cy = m.y << l;
  }
  return m;
}

}  // namespace

// Matches a 32x32 block, as 16x16 on the half level, and returns an absolute position in quarter
// samples. y comes before x in the arguments, while the helpers take x first.
avce_mv_cost search_block32(int32_t y, int32_t x, const motion_search_params* p, avce_mv proposal) {
  const avce_match_kernels& k = avce_rt().match;
  const avce_plane_set* cur_set = p->current;
  const avce_plane_set* ref_set = reference_of(p);
  // The upper limits lie 64 units, 16 samples, below those of the 16x16 searches because this
  // block extends that much further.
  const Bounds lim = block_limits(x, y, p, 4 * cur_set->width - 64, 4 * cur_set->height - 64);
  int32_t hp = 0;
  const uint8_t* cur_half = current_block(cur_set, kHalf, x, y, &hp);
  const Plane ref_half = plane_of(ref_set, kHalf);
  // A proposal outside the limits is not measured at all, and the search decides alone. An
  // accepted one is returned with its low three bits intact, though the half level was sampled
  // without them.
  if (lim.holds(proposal)) {
    const int32_t c = k.sad_16x16_at(ref_half.data, ref_half.pitch, proposal.x >> 3,
                                     proposal.y >> 3, cur_half, hp);
    if (c < kBlock32Accept) return {proposal, c};
  }
  avce_match m;
  // The block shrinks with the level: 4x4 at an eighth, 8x8 at a quarter, 16x16 at a half. The
  // chain is followed only on the coarsest level in use; finer levels refine around that match in
  // the reference picture alone.
  if (p->reduced) {
    if (p->coarse) {
      const avce_match e = follow_chain(p, x, y, kEighth, k.sad_search_4x4, lim);
      int32_t qp = 0;
      const uint8_t* cur_q = current_block(cur_set, kQuarter, x, y, &qp);
      m = refine_window(plane_of(ref_set, kQuarter), cur_q, qp, e, 1, lim.shifted(kQuarter),
                        k.sad_search_8x8, k.sad_search9_8x8);
    } else {
      m = follow_chain(p, x, y, kQuarter, k.sad_search_8x8, lim);
    }
    m = refine_window(ref_half, cur_half, hp, m, 1, lim.shifted(kHalf), k.sad_search_16x16,
                      k.sad_search9_16x16);
  } else {
    m = follow_chain(p, x, y, kHalf, k.sad_search_16x16, lim);
  }
  // The mark shares the word with the cost, so a caller has to separate the two. Only searched
  // results under 1000 get it; the early return above leaves its cost unmarked.
  const int32_t mark = m.cost < kLowCost ? avce_low_cost_mark : 0;
  return {{m.x * 8, m.y * 8}, m.cost | mark};
}

// Same descent as search_block32 with each block side halved, but only the position is returned,
// without cost or mark.
avce_mv search_mb_border(int32_t y, int32_t x, const motion_search_params* p, avce_mv proposal) {
  const avce_match_kernels& k = avce_rt().match;
  const avce_plane_set* cur_set = p->current;
  const avce_plane_set* ref_set = reference_of(p);
  const Bounds lim = block_limits(x, y, p, 4 * cur_set->width, 4 * cur_set->height);
  int32_t hp = 0;
  const uint8_t* cur_half = current_block(cur_set, kHalf, x, y, &hp);
  const Plane ref_half = plane_of(ref_set, kHalf);
  if (lim.holds(proposal)) {
    const int32_t c =
        k.sad_8x8_at(ref_half.data, ref_half.pitch, proposal.x >> 3, proposal.y >> 3, cur_half, hp);
    if (c <= kBorderAccept) return proposal;
  }
  avce_match m;
  if (p->reduced) {
    if (p->coarse) {
      const avce_match e = follow_chain(p, x, y, kEighth, k.sad_search_2x2, lim);
      int32_t qp = 0;
      const uint8_t* cur_q = current_block(cur_set, kQuarter, x, y, &qp);
      m = refine_window(plane_of(ref_set, kQuarter), cur_q, qp, e, 1, lim.shifted(kQuarter),
                        k.sad_search_4x4, nullptr);
    } else {
      m = follow_chain(p, x, y, kQuarter, k.sad_search_4x4, lim);
    }
    m = refine_window(ref_half, cur_half, hp, m, 1, lim.shifted(kHalf), k.sad_search_8x8,
                      k.sad_search9_8x8);
  } else {
    m = follow_chain(p, x, y, kHalf, k.sad_search_8x8, lim);
  }
  return {m.x * 8, m.y * 8};
}

// No search: only the clipped proposal and the block's own place are measured, on the half level.
avce_mv pick_border_mb(int32_t y, int32_t x, const motion_search_params* p, avce_mv proposal) {
  const avce_match_kernels& k = avce_rt().match;
  const avce_plane_set* cur_set = p->current;
  const Bounds lim = block_limits(x, y, p, 4 * cur_set->width, 4 * cur_set->height);
  int32_t hp = 0;
  const uint8_t* cur_half = current_block(cur_set, kHalf, x, y, &hp);
  const Plane ref_half = plane_of(reference_of(p), kHalf);
  const avce_mv v = lim.clip(proposal);
  const int32_t moved =
      k.sad_8x8_at(ref_half.data, ref_half.pitch, v.x >> 3, v.y >> 3, cur_half, hp);
  const int32_t still = k.sad_8x8_at(ref_half.data, ref_half.pitch, x >> 1, y >> 1, cur_half, hp);
  // Staying wins unless the move saves more than 50: with still = 300, moved = 249 is taken and
  // 250 is not.
  if (moved < still - kBorderMargin) return v;
  return {4 * x, 4 * y};
}

namespace avce_motion {

// Searches a window given in quarter samples: whole-sample positions first, through the reduced
// levels if enabled, then half and quarter samples around the last match. There is no proposal
// test and no chain.
avce_mv_cost search_mb_window(const BlockSearchContext& s, int32_t x, int32_t y, const uint8_t* cur,
                              avce_mv wmin, avce_mv wmax) {
  const motion_search_params* p = s.p;
  const avce_match_kernels& k = s.k;
  // Bounds takes both x ends first, whereas the search kernels take both low ends first.
  const Bounds win{wmin.x, wmax.x, wmin.y, wmax.y};
  const int32_t vp = s.cur_full.pitch;
  avce_match i;
  if (p->reduced) {
    const int32_t hp = s.cur_half.pitch;
    const uint8_t* cur_half = s.cur_half.at(x >> 1, y >> 1);
    const Bounds bh = win.shifted(kHalf);
    avce_match h;
    if (p->coarse) {
      const int32_t qp = s.cur_quarter.pitch;
      const uint8_t* cur_q = s.cur_quarter.at(x >> 2, y >> 2);
      const Plane& ref_q = s.ref_quarter;
      const Bounds bq = win.shifted(kQuarter);
      const avce_match q =
          k.sad_search_4x4(ref_q.data, ref_q.pitch, bq.xlo, bq.ylo, bq.xhi, bq.yhi, cur_q, qp);
      // p->coarse both selects this path and is passed where search_block32 passes a constant 1,
      // so the setting is also an input of the refinement; p->reduced is used the same way below.
      h = refine_window(s.ref_half, cur_half, hp, q, p->coarse, bh, k.sad_search_8x8,
                        k.sad_search9_8x8);
    } else {
      h = k.sad_search_8x8(s.ref_half.data, s.ref_half.pitch, bh.xlo, bh.ylo, bh.xhi, bh.yhi,
                           cur_half, hp);
    }
    i = refine_window(s.ref_full, cur, vp, h, p->reduced, win.shifted(kFull), k.sad_search_16x16,
                      k.sad_search9_16x16);
  } else {
    const Bounds bf = win.shifted(kFull);
    i = k.sad_search_16x16(s.ref_full.data, s.ref_full.pitch, bf.xlo, bf.ylo, bf.xhi, bf.yhi, cur,
                           vp);
  }
  // The shift of 1 turns the quarter-sample window into half-sample units; the next step uses it
  // unshifted, so its result needs no scaling.
  const avce_match hs =
      refine_subpel(s.sp, cur, vp, i, p->hpel_radius, win.shifted(1), k.sad_hpel_search_16x16,
                    k.sad_hpel_refine_16x16, k.sad_hpel_refine_part_16x16);
  const avce_match qs =
      refine_subpel(s.sp, cur, vp, hs, p->qpel_radius, win, k.sad_qpel_search_16x16,
                    k.sad_qpel_refine_16x16, k.sad_qpel_refine_part_16x16);
  return {{qs.x, qs.y}, qs.cost};
}

// The 8x8 counterpart of search_mb_window, with the window already as Bounds. The half level is
// the coarsest it uses, so p->coarse has no effect here.
avce_mv_cost search_sub8x8_window(const BlockSearchContext& s, int32_t x, int32_t y,
                                  const uint8_t* cur, const Bounds& win) {
  const motion_search_params* p = s.p;
  const avce_match_kernels& k = s.k;
  const int32_t vp = s.cur_full.pitch;
  avce_match i;
  if (p->reduced) {
    const int32_t hp = s.cur_half.pitch;
    const uint8_t* cur_half = s.cur_half.at(x >> 1, y >> 1);
    const Bounds bh = win.shifted(kHalf);
    const avce_match h = k.sad_search_4x4(s.ref_half.data, s.ref_half.pitch, bh.xlo, bh.ylo, bh.xhi,
                                          bh.yhi, cur_half, hp);
    i = refine_window(s.ref_full, cur, vp, h, p->reduced, win.shifted(kFull), k.sad_search_8x8,
                      k.sad_search9_8x8);
  } else {
    const Bounds bf = win.shifted(kFull);
    i = k.sad_search_8x8(s.ref_full.data, s.ref_full.pitch, bf.xlo, bf.ylo, bf.xhi, bf.yhi, cur,
                         vp);
  }
  const avce_match hs =
      refine_subpel(s.sp, cur, vp, i, p->hpel_radius, win.shifted(1), k.sad_hpel_search_8x8,
                    k.sad_hpel_refine_8x8, k.sad_hpel_refine_part_8x8);
  const avce_match qs = refine_subpel(s.sp, cur, vp, hs, p->qpel_radius, win, k.sad_qpel_search_8x8,
                                      k.sad_qpel_refine_8x8, k.sad_qpel_refine_part_8x8);
  return {{qs.x, qs.y}, qs.cost};
}

}  // namespace avce_motion
