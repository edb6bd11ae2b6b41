// Motion search of one block, the search pictures of a picture and the
// estimate of its likely vectors.
#include "mve_search.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "mve_routines.h"
#include "mve_state.h"

namespace mve {
namespace {

int floor_div(int64_t a, int64_t b) { return int(a >= 0 ? a / b : -((-a + b - 1) / b)); }

// A coarse search kernel that visits every sx-th position across and every
// sy-th down, used for windows wider than `above`.
struct Stepped {
  mve_search_coarse_fn fn = nullptr;
  int sx = 1, sy = 1;
  int above = 0;
};

// A coarse window search, on a coarser grid for the larger windows, then
// every position next to the stepped result.
uint64_t stepped_search_grid(mve_search_coarse_fn one, Stepped two, Stepped four,
                             const uint8_t* plane, const uint8_t* cur, int x0, int y0, int x1,
                             int y1, int pitch) {
  const int ext = std::max(x1 - x0, y1 - y0);
  const Stepped k = four.fn && ext > four.above ? four
                    : two.fn && ext > two.above ? two
                                                : Stepped{};
  if (!k.fn) return one(plane + y0 * pitch + x0, cur, x0, y0, x1, y1, pitch);
  const int sx1 = x0 + (x1 - x0) / k.sx * k.sx, sy1 = y0 + (y1 - y0) / k.sy * k.sy;
  const uint64_t r = k.fn(plane + y0 * pitch + x0, cur, x0, y0, sx1, sy1, pitch);
  const int px = int(uint32_t(r)), py = int(uint32_t(r >> 32));
  const int lx0 = std::max(x0, px - k.sx + 1), lx1 = std::min(x1, px + k.sx - 1);
  const int ly0 = std::max(y0, py - k.sy + 1), ly1 = std::min(y1, py + k.sy - 1);
  return one(plane + ly0 * pitch + lx0, cur, lx0, ly0, lx1, ly1, pitch);
}

// The same with square steps: every second position for windows wider
// than 8, every fourth for windows wider than 24.
uint64_t stepped_search(mve_search_coarse_fn one, mve_search_coarse_fn two,
                        mve_search_coarse_fn four, const uint8_t* plane, const uint8_t* cur, int x0,
                        int y0, int x1, int y1, int pitch) {
  return stepped_search_grid(one, Stepped{two, 2, 2, 8}, Stepped{four, 4, 4, 24}, plane, cur, x0,
                             y0, x1, y1, pitch);
}

// The window [c + lo, c + hi] of one component at a resolution of 2^shift
// half samples per position (lo rounded down, hi up, by shifts rather
// than divisions), clipped to [0, last].
inline void coarse_window(int c, int lo, int hi, int shift, int last, int* w0, int* w1) {
  *w0 = std::clamp(c + (lo >> shift), 0, last);
  *w1 = std::clamp(c + ((hi + (1 << shift) - 1) >> shift), 0, last);
  if (*w1 < *w0) *w1 = *w0;
}

// The coarse stages for a 16x16 block (8x8 at half size, 4x4 at quarter
// size) or a 16x8 field block (8x4, 4x2) from the vector v (half samples,
// relative): each step of the chain at the coarsest enabled resolution,
// then the half-size refinement after a quarter stage. Returns the vector
// found (a whole number of samples).
Vector coarse_stages(const mve_routines& rt, const SearchPlane& sp, const CoarseChain& c, int bx,
                     int by, Vector v, const SearchOpts& o) {
  const bool quarter = o.half_radius > 0;
  const bool field_block = sp.rows == 8;
  // Block heights at quarter and half size.
  const int qbh = field_block ? 2 : 4, hbh = field_block ? 4 : 8;
  const mve_search_coarse_fn q_one = field_block ? rt.search_4x2 : rt.search_4x4;
  // A 4x2 block holds too few samples to land next to its match on a
  // coarse grid in narrow windows: it steps only in wider ones.
  const Stepped q_two = field_block ? Stepped{rt.search_4x2_step2x1, 2, 1, 24}
                                    : Stepped{rt.search_4x4_step2, 2, 2, 8};
  const Stepped q_four = field_block ? Stepped{rt.search_4x2_step4x2, 4, 2, 48}
                                     : Stepped{rt.search_4x4_step4, 4, 4, 24};
  const mve_search_coarse_fn h_one = field_block ? rt.search_8x4 : rt.search_8x8;
  const Stepped h_two = field_block ? Stepped{} : Stepped{rt.search_8x8_step2, 2, 2, 8};
  const int lim_x = 2 * sp.range_x, lim_y = 2 * sp.range_y;
  const int qbx = bx / 4, qby = by / 4, hbx = bx / 2, hby = by / 2;
  for (int i = 0; i < c.nsteps; ++i) {
    const Range& r = c.steps[i].range;
    const int lo_x = std::clamp(v.x + r.lo_x, -lim_x, lim_x);
    const int hi_x = std::clamp(v.x + r.hi_x, -lim_x, lim_x);
    const int lo_y = std::clamp(v.y + r.lo_y, -lim_y, lim_y);
    const int hi_y = std::clamp(v.y + r.hi_y, -lim_y, lim_y);
    int x0, x1, y0, y1;
    if (quarter) {
      coarse_window(qbx, lo_x, hi_x, 3, c.qw - 4, &x0, &x1);
      coarse_window(qby, lo_y, hi_y, 3, c.qh - qbh, &y0, &y1);
      const uint64_t pos =
          stepped_search_grid(q_one, q_two, q_four, c.steps[i].quarter,
                              c.cur_quarter + qby * c.qpitch + qbx, x0, y0, x1, y1, c.qpitch);
      v.x = (int(uint32_t(pos)) - qbx) * 8;
      v.y = (int(uint32_t(pos >> 32)) - qby) * 8;
    } else {
      coarse_window(hbx, lo_x, hi_x, 2, c.hw - 8, &x0, &x1);
      coarse_window(hby, lo_y, hi_y, 2, c.hh - hbh, &y0, &y1);
      const uint64_t pos =
          stepped_search_grid(h_one, h_two, Stepped{}, c.steps[i].half,
                              c.cur_half + hby * c.hpitch + hbx, x0, y0, x1, y1, c.hpitch);
      v.x = (int(uint32_t(pos)) - hbx) * 4;
      v.y = (int(uint32_t(pos >> 32)) - hby) * 4;
    }
  }
  if (quarter && c.nsteps > 0) {
    const int cx = hbx + v.x / 4, cy = hby + v.y / 4, hr = o.half_radius;
    const int x0 = std::clamp(cx - hr, 0, c.hw - 8), x1 = std::clamp(cx + hr, 0, c.hw - 8);
    const int y0 = std::clamp(cy - hr, 0, c.hh - hbh), y1 = std::clamp(cy + hr, 0, c.hh - hbh);
    const uint8_t* ref = c.steps[c.nsteps - 1].half;
    const uint64_t pos = h_one(ref + y0 * c.hpitch + x0, c.cur_half + hby * c.hpitch + hbx, x0, y0,
                               x1, y1, c.hpitch);
    v.x = (int(uint32_t(pos)) - hbx) * 4;
    v.y = (int(uint32_t(pos >> 32)) - hby) * 4;
  }
  return v;
}

}  // namespace

Vector search_block_rest(const SearchPlane& sp, int bx, int by, const Vector* pred,
                         const Vector* cand, int ncand, const SearchOpts& o, int zero_error) {
  const mve_routines& rt = search_routines();
  const uint8_t* cur = sp.cur + by * sp.pitch + bx;
  const int bh = sp.rows;
  // Full-sample window: inside the plane and the vector range.
  const int wx0 = std::max(0, bx - sp.range_x), wx1 = std::min(sp.width - 16, bx + sp.range_x);
  const int wy0 = std::max(0, by - sp.range_y), wy1 = std::min(sp.height - bh, by + sp.range_y);
  auto full_sad = [&](int x, int y) {
    const uint8_t* r = sp.ref + y * sp.pitch + x;
    return bh == 16 ? rt.sad_16x16(r, cur, sp.pitch) : rt.sad_16x8(r, cur, sp.pitch);
  };
  // Half-sample positions (absolute) and their errors.
  auto sad_at = [&](int hx, int hy) {
    return (hx | hy) & 1 ? rt.sad_halfpel(sp.ref, hx, hy, cur, sp.pitch, bh)
                         : full_sad(hx >> 1, hy >> 1);
  };
  auto clamp_h = [&](const Vector& v, int* hx, int* hy) {
    *hx = std::clamp(2 * bx + v.x, 2 * wx0, 2 * wx1);
    *hy = std::clamp(2 * by + v.y, 2 * wy0, 2 * wy1);
  };
  int32_t bv[2] = {2 * bx, 2 * by};
  int best = zero_error;
  // The 3x3 half-sample neighbourhood of vector v with error e, when the
  // window holds it.
  auto refine3 = [&](int32_t v[2], int e) {
    if (v[0] - 1 < 2 * wx0 || v[0] + 1 > 2 * wx1 || v[1] - 1 < 2 * wy0 || v[1] + 1 > 2 * wy1)
      return e;
    if (!((v[0] | v[1]) & 1))
      return rt.search_halfpel_3x3(sp.ref, cur, v[0] - 1, v[1] - 1, v[0] + 1, v[1] + 1, sp.pitch,
                                   bh, v, e);
    return rt.refine_halfpel(sp.ref, cur, v[0] - 1, v[1] - 1, v[0] + 1, v[1] + 1, sp.pitch, bh, v);
  };
  if (pred) {
    int32_t pv[2];
    clamp_h(*pred, &pv[0], &pv[1]);
    if (pv[0] != bv[0] || pv[1] != bv[1] || o.refine_pred) {
      // A predictor at the zero vector is refined from the error already
      // measured there.
      int e = pv[0] == bv[0] && pv[1] == bv[1] ? best : sad_at(pv[0], pv[1]);
      if (o.refine_pred) e = refine3(pv, e);
      if (e < best) best = e, bv[0] = pv[0], bv[1] = pv[1];
    }
  }
  if (best <= o.stop) return Vector{bv[0] - 2 * bx, bv[1] - 2 * by, best};
  for (int i = 0; i < ncand; ++i) {
    int hx, hy;
    clamp_h(cand[i], &hx, &hy);
    if (hx == bv[0] && hy == bv[1]) continue;
    const int e = sad_at(hx, hy);
    if (e < best) best = e, bv[0] = hx, bv[1] = hy;
  }
  if (o.full_radius > 0 && o.chain && o.chain->nsteps > 0) {
    const Vector start{bv[0] - 2 * bx, bv[1] - 2 * by, 0};
    const Vector v = coarse_stages(rt, sp, *o.chain, bx, by, start, o);
    const int cx = std::clamp(bx + v.x / 2, wx0, wx1), cy = std::clamp(by + v.y / 2, wy0, wy1);
    const int fr = o.full_radius;
    const int x0 = std::max(wx0, cx - fr), x1 = std::min(wx1, cx + fr);
    const int y0 = std::max(wy0, cy - fr), y1 = std::min(wy1, cy + fr);
    int32_t out[2];
    const uint8_t* r = sp.ref + y0 * sp.pitch + x0;
    const int e = fr == 1 && x1 == x0 + 2 && y1 == y0 + 2
                      ? rt.search_fullpel_3x3(r, cur, x0, y0, bh, sp.pitch, out)
                  : bh == 16 ? rt.search_16x16(r, cur, x0, y0, x1, y1, sp.pitch, out)
                             : rt.search_16x8(r, cur, x0, y0, x1, y1, sp.pitch, out);
    if (e < best) best = e, bv[0] = out[0], bv[1] = out[1];
  } else if (o.full_radius > 0 && o.walk == 0) {
    // Vectors from the analysis: a full-sample refinement around the best.
    const int cx = bv[0] >> 1, cy = bv[1] >> 1, fr = o.full_radius;
    const int x0 = std::max(wx0, cx - fr), x1 = std::min(wx1, cx + fr);
    const int y0 = std::max(wy0, cy - fr), y1 = std::min(wy1, cy + fr);
    int32_t out[2];
    const uint8_t* r = sp.ref + y0 * sp.pitch + x0;
    const int e = bh == 16 ? rt.search_16x16(r, cur, x0, y0, x1, y1, sp.pitch, out)
                           : rt.search_16x8(r, cur, x0, y0, x1, y1, sp.pitch, out);
    if (e < best) best = e, bv[0] = out[0], bv[1] = out[1];
  } else if (o.full_radius > 0 && o.walk > 0) {
    // Without search pictures: walk a pattern (step 4, 2, then 1) while it
    // improves, within the window around the best so far.
    int best_x = bv[0] >> 1, best_y = bv[1] >> 1, fb = full_sad(best_x, best_y);
    const int lx0 = std::max(wx0, best_x - o.walk), lx1 = std::min(wx1, best_x + o.walk);
    const int ly0 = std::max(wy0, best_y - o.walk), ly1 = std::min(wy1, best_y + o.walk);
    for (int step = 4; step >= 1; step /= 2) {
      for (int it = 0; it < 32; ++it) {
        int nx = best_x, ny = best_y, nb = fb;
        for (int dy = -step; dy <= step; dy += step)
          for (int dx = -step; dx <= step; dx += step) {
            if (!dx && !dy) continue;
            const int x = best_x + dx, y = best_y + dy;
            if (x < lx0 || x > lx1 || y < ly0 || y > ly1) continue;
            const int s = full_sad(x, y);
            if (s < nb) nb = s, nx = x, ny = y;
          }
        if (nx == best_x && ny == best_y) break;
        best_x = nx, best_y = ny, fb = nb;
      }
    }
    if (fb < best) best = fb, bv[0] = 2 * best_x, bv[1] = 2 * best_y;
  }
  if (o.halfpel) {
    const int hx0 = std::max(2 * wx0, bv[0] - 1), hx1 = std::min(2 * wx1, bv[0] + 1);
    const int hy0 = std::max(2 * wy0, bv[1] - 1), hy1 = std::min(2 * wy1, bv[1] + 1);
    if (hx0 == bv[0] - 1 && hx1 == bv[0] + 1 && hy0 == bv[1] - 1 && hy1 == bv[1] + 1)
      best = refine3(bv, best);
    else if (hx0 <= hx1 && hy0 <= hy1)
      best = rt.search_halfpel(sp.ref, cur, hx0, hy0, hx1, hy1, sp.pitch, bh, bv, best);
  }
  return Vector{bv[0] - 2 * bx, bv[1] - 2 * by, best};
}

Range range_from_vectors(const int* vx, const int* vy, int count, RangeRule rule) {
  Range r;
  if (count <= 0) return r;
  int h = count * 6 / 128 + 1, o = count * rule.outer / 128 + 1;
  o = std::min(o, count);
  h = std::min(h, o - 1);
  const int n = o - h;
  std::vector<int> v(size_t(count), 0);
  // Half-size samples are 4 half samples at full size (scale 32); the
  // margin widens each limit outward only.
  auto limits = [&](const int* comp, int* lo, int* hi) {
    v.assign(comp, comp + count);
    std::sort(v.begin(), v.end());
    int64_t small = 0, large = 0;
    for (int k = h; k < o; ++k) small += v[size_t(k)], large += v[size_t(count - 1 - k)];
    *hi = floor_div(large * (large >= 0 ? rule.scale : 32) + 16 * n, 8 * n);
    *lo = floor_div(small * (small <= 0 ? rule.scale : 32) - 16 * n, 8 * n);
  };
  limits(vx, &r.lo_x, &r.hi_x);
  limits(vy, &r.lo_y, &r.hi_y);
  return r;
}

namespace {

// A row of samples added to (taken from) the column sums. The sums and
// the samples never overlap, and the columns go 16 at a time: so told, the
// compiler makes vector steps of these, where it otherwise reads and
// writes one column at a time.
template <int Sign>
void row_into_sums(uint16_t* __restrict cs, const uint8_t* __restrict row, int w) {
  int j = 0;
  for (; j + 16 <= w; j += 16)
    for (int k = 0; k < 16; ++k) cs[j + k] = uint16_t(cs[j + k] + Sign * row[j + k]);
  for (; j < w; ++j) cs[j] = uint16_t(cs[j] + Sign * row[j]);
}

}  // namespace

void mean_remove_plane(uint8_t* dst, const uint8_t* src, int pitch, int w, int h) {
  const mve_routines& rt = mve_rt();
  // The interior (whole 16x16 boxes) in strips by the primitives.
  int c_end = 8;
  if (h >= 16 && w >= 16) {
    const int last = h - 16;  // rows 8 .. h - 8
    for (; c_end + 16 <= w - 7; c_end += 16)
      rt.mean_removal_16(dst + 8 * pitch + c_end, src + 8 * pitch + c_end, src + c_end - 8, pitch,
                         last);
    for (; c_end + 8 <= w - 7; c_end += 8)
      rt.mean_removal_8(dst + 8 * pitch + c_end, src + 8 * pitch + c_end, src + c_end - 8, pitch,
                        last);
  }
  const bool interior_rows = h >= 16 && w >= 16;
  // The rest, near the edges, with the box clipped to the plane. The
  // column sums over the box's rows follow the rows down (the entering row
  // added, the leaving one taken off: at most 16 x 255, so 16 bits hold
  // them), and each row's box sums follow the columns across.
  thread_local std::vector<uint16_t> col;
  col.assign(size_t(w), 0);
  uint16_t* cs = col.data();
  int in0 = 0, in1 = 0;  // the rows summed in col: [in0, in1)
  // Rows the strips cover read only the sums of the edge columns, [0, e0)
  // and [e1, w): the columns between follow those rows only when a row
  // below them needs every column, summed afresh then.
  const int e0 = std::min(w, 16), e1 = std::max(e0, c_end - 8);
  bool mid_current = true;
  auto rows_into_sums = [&](int r0, int r1) {
    for (; in1 < r1; ++in1) row_into_sums<1>(cs, src + in1 * pitch, w);
    for (; in0 < r0; ++in0) row_into_sums<-1>(cs, src + in0 * pitch, w);
  };
  for (int r = 0; r < h; ++r) {
    const int r0 = std::max(0, r - 8), r1 = std::min(h, r + 8);
    const bool inner = interior_rows && r >= 8 && r <= h - 8;
    if (!inner) {
      if (!mid_current) {
        std::fill(cs + e0, cs + e1, uint16_t(0));
        for (int k = in0; k < in1; ++k) row_into_sums<1>(cs + e0, src + k * pitch + e0, e1 - e0);
        mid_current = true;
      }
      rows_into_sums(r0, r1);
    } else {
      for (; in1 < r1; ++in1) {
        row_into_sums<1>(cs, src + in1 * pitch, e0);
        row_into_sums<1>(cs + e1, src + in1 * pitch + e1, w - e1);
        mid_current = e0 == e1;
      }
      for (; in0 < r0; ++in0) {
        row_into_sums<-1>(cs, src + in0 * pitch, e0);
        row_into_sums<-1>(cs + e1, src + in0 * pitch + e1, w - e1);
        mid_current = e0 == e1;
      }
    }
    const uint32_t rows = uint32_t(r1 - r0);
    const uint8_t* sr = src + r * pitch;
    uint8_t* dr = dst + r * pitch;
    // Columns [from, to) of this row, the box sum started at from.
    auto run = [&](int from, int to) {
      uint32_t s = 0;
      for (int j = std::max(0, from - 8); j < std::min(w, from + 8); ++j) s += cs[j];
      for (int c = from; c < to; ++c) {
        if (c > from) {
          if (c + 7 < w) s += cs[c + 7];
          if (c - 9 >= 0) s -= cs[c - 9];
        }
        const uint32_t cols = uint32_t(std::min(w, c + 8) - std::max(0, c - 8));
        const int mean = int(s / (rows * cols));
        dr[c] = uint8_t(std::clamp(sr[c] - mean + 128, 0, 255));
      }
    };
    if (inner) {
      run(0, 8);
      run(c_end, w);
    } else {
      run(0, w);
    }
  }
}

namespace {

void make_search_pictures(State* st, const uint8_t* luma, uint8_t* half, uint8_t* quarter,
                          bool mean_removed) {
  const mve_routines& rt = mve_rt();
  const int ls = st->pub.luma_stride, rows = st->pub.luma_rows, hs = st->hs;
  if (!mean_removed) {
    rt.decimate_half(luma, ls, half, hs, rows / 4);
  } else {
    thread_local std::vector<uint8_t> tmp;
    tmp.resize(size_t(hs) * size_t(rows) + 16);
    uint8_t* t = tmp.data() + ((16 - (reinterpret_cast<uintptr_t>(tmp.data()) & 15)) & 15);
    rt.decimate_half(luma, ls, t, hs, rows / 4);
    // The frame picture and each field picture on its own; the fields are
    // searched in field pictures and for the field blocks of frame pictures.
    mean_remove_plane(half, t, 2 * hs, ls / 2, rows / 2);
    const bool fields_searched =
        (st->mpeg2 && !st->m2.progressive_sequence && st->m2.structure_mode != 0) ||
        frame_field_blocks(st);
    for (int f = 0; f < 2; ++f) {
      uint8_t* d = half + (1 + 2 * f) * hs;
      const uint8_t* from = t + (1 + 2 * f) * hs;
      if (fields_searched)
        mean_remove_plane(d, from, 4 * hs, ls / 2, rows / 4);
      else
        for (int r = 0; r < rows / 4; ++r)
          std::copy(from + r * 4 * hs, from + r * 4 * hs + ls / 2, d + r * 4 * hs);
    }
  }
  rt.decimate_quarter(half, hs, quarter, st->qs, rows / 8);
}

template <class Bytes>
uint8_t* aligned(Bytes& mem, size_t offset) {
  uint8_t* p = mem.data();
  return p + ((16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15) + offset;
}

}  // namespace

void make_mean_removed_locked(State* st, Slot* s);

void prepare_search_pictures(State* st, Slot* s) {
  const size_t rows = size_t(st->pub.luma_rows);
  const size_t half = size_t(st->hs) * rows, quarter = size_t(st->qs) * rows / 2;
  if (s->search_mem.size() != half + quarter + 16) {
    try {
      s->search_mem.assign(half + quarter + 16, 0);
    } catch (const std::bad_alloc&) {
      // No room for the search pictures: the run fails with the
      // out-of-memory code once the group is coded (nothing of it is
      // delivered); until then the searches read the picture's own luma
      // plane, which is larger than either search picture, so every read
      // stays inside memory that exists.
      st->mp_failed = true;
      s->half = s->quarter = s->src.y;
      s->mr_y = s->mr_fy = s->mr_half = s->mr_quarter = nullptr;
      return;
    }
  }
  s->half = aligned(s->search_mem, 0);
  s->quarter = aligned(s->search_mem, half);
  s->mr_y = s->mr_fy = s->mr_half = s->mr_quarter = nullptr;
  make_search_pictures(st, s->src.y, s->half, s->quarter,
                       (st->preset.option_bits & mve_opt_mean_removed) != 0);
}

void make_mean_removed(State* st, Slot* s) {
  // The worker and the coder may both want a picture's copy.
  sys_lock_enter(st->analysis_lock);
  make_mean_removed_locked(st, s);
  sys_lock_leave(st->analysis_lock);
}

void make_mean_removed_locked(State* st, Slot* s) {
  if (s->mr_y) return;
  const size_t luma = size_t(st->pub.luma_stride) * size_t(st->pub.luma_rows);
  const bool own = !(st->preset.option_bits & mve_opt_mean_removed);
  const size_t rows = size_t(st->pub.luma_rows);
  const size_t half = size_t(st->hs) * rows, quarter = size_t(st->qs) * rows / 2;
  // Field pictures search each field on its own mean-removed copy.
  const bool fields = st->mpeg2 && !st->m2.progressive_sequence && st->m2.structure_mode != 0;
  const size_t need = luma + (own ? half + quarter : 0) + (fields ? luma : 0) + 16;
  if (s->mr_mem.size() != need) {
    try {
      s->mr_mem.assign(need, 0);
    } catch (const std::bad_alloc&) {
      // No room for the copy: the run fails with the out-of-memory code
      // once the group is coded (nothing of it is delivered); until then
      // the searches read the pictures themselves.
      st->mp_failed = true;
      s->mr_y = s->src.y;
      s->mr_fy = nullptr;
      s->mr_half = s->half;
      s->mr_quarter = s->quarter;
      return;
    }
  }
  uint8_t* y = aligned(s->mr_mem, 0);
  const int ls = st->pub.luma_stride;
  mean_remove_plane(y, s->src.y, ls, ls, st->pub.luma_rows);
  s->mr_fy = nullptr;
  if (fields) {
    uint8_t* fy = aligned(s->mr_mem, luma + (own ? half + quarter : 0));
    for (int f = 0; f < 2; ++f)
      mean_remove_plane(fy + f * ls, s->src.y + f * ls, 2 * ls, ls, st->pub.luma_rows / 2);
    s->mr_fy = fy;
  }
  if (own) {
    s->mr_half = aligned(s->mr_mem, luma);
    s->mr_quarter = aligned(s->mr_mem, luma + half);
    make_search_pictures(st, s->src.y, s->mr_half, s->mr_quarter, true);
  } else {
    s->mr_half = s->half;
    s->mr_quarter = s->quarter;
  }
  s->mr_y = y;
}

namespace {

// The estimator's search window in half-size samples: the f_code limits,
// scaled by the anchor distance.
void range_window(const State* st, int* rx, int* ry) {
  const int hw = st->pub.luma_stride / 2, hh = st->pub.luma_rows / 2;
  const int a = st->M < 3 ? 40 : 8 * (st->M + 2);
  // At least +-32 samples across and +-16 down at full size, so that small
  // pictures still see fast motion; at most the half-size picture.
  *rx = std::min(hw, std::max(16, std::min(hw, 8 << st->f_code_h) * a / 1024));
  *ry = std::min(hh, std::max(8, std::min(hh, 8 << st->f_code_v) * a / 1024));
}

// The likely vectors of plane cur against plane ref (half-size, w x h
// samples, one pitch): a bw x bh block every second block each way is
// searched within +-rx, +-ry, and the limits drawn from the vectors found.
Range block_vector_range(mve_search_coarse_fn one, mve_search_coarse_fn two, const uint8_t* ref,
                         const uint8_t* cur, int pitch, int w, int h, int bw, int bh, int rx,
                         int ry, RangeRule rule) {
  std::vector<int> vx, vy;
  vx.reserve(size_t((w / (2 * bw) + 1) * (h / (2 * bh) + 1)));
  vy.reserve(vx.capacity());
  for (int by = 0; by + bh <= h; by += 2 * bh)
    for (int bx = 0; bx + bw <= w; bx += 2 * bw) {
      const int x0 = std::max(0, bx - rx), x1 = std::min(w - bw, bx + rx);
      const int y0 = std::max(0, by - ry), y1 = std::min(h - bh, by + ry);
      const uint64_t pos =
          stepped_search(one, two, nullptr, ref, cur + by * pitch + bx, x0, y0, x1, y1, pitch);
      vx.push_back(int(uint32_t(pos)) - bx);
      vy.push_back(int(uint32_t(pos >> 32)) - by);
    }
  return range_from_vectors(vx.data(), vy.data(), int(vx.size()), rule);
}

bool fixed_range(const State* st, Range* out) {
  if (st->preset.search_range <= 0) return false;
  const int r = 2 * st->preset.search_range;
  *out = Range{-r, r, -r, r};
  return true;
}

}  // namespace

void estimate_range(const State* st, const Slot* cur, const Slot* ref, Range* out) {
  if (fixed_range(st, out)) return;
  const mve_routines& rt = mve_rt();
  int rx, ry;
  range_window(st, &rx, &ry);
  *out = block_vector_range(rt.search_8x8, rt.search_8x8_step2, ref->half, cur->half, 2 * st->hs,
                            st->pub.luma_stride / 2, st->pub.luma_rows / 2, 8, 8, rx, ry,
                            kPictureRange);
}

void estimate_second_field_range(const State* st, const Slot* s, Range* out) {
  if (fixed_range(st, out)) return;
  const mve_routines& rt = mve_rt();
  int rx, ry;
  range_window(st, &rx, &ry);
  // Field lines: half as many rows, the same displacement in half the lines.
  const int fh = st->pub.luma_rows / 4;
  ry = std::min(fh, std::max(4, ry / 2));
  // Rows 1, 5, 9 ... of the half-size picture hold its top field, rows
  // 3, 7, 11 ... its bottom field.
  const int first = s->tff ? 0 : 1;
  const uint8_t* ref = s->half + (1 + 2 * first) * st->hs;
  const uint8_t* cur = s->half + (3 - 2 * first) * st->hs;
  *out = block_vector_range(rt.search_8x4, nullptr, ref, cur, 4 * st->hs, st->pub.luma_stride / 2,
                            fh, 8, 4, rx, ry, kSecondFieldRange);
}

}  // namespace mve
