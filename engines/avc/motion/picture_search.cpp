// The motion field of a whole picture: a coarse-to-fine search of 32x32
// blocks with neighbour propagation, first positions for the macroblocks
// outside their grid, windowed 16x16 searches bounded by the neighbours,
// 8x8 searches, and sweeps that take a neighbour's motion unless it costs
// more than about 2.4 % more.
#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "motion/phase_read_ahead.h"
#include "motion/search_levels.h"
#include "motion/subpel_sources.h"
#include "support/avce_routines.h"

using namespace avce_motion;

namespace {

constexpr int32_t kMbEarlyCost = 1600;
constexpr int32_t kSubEarlyCost = 390;

inline bool accepts(int32_t proposed, int32_t stored) {
  return avce_motion_accepts(proposed, stored);
}

avce_mv operator+(avce_mv a, avce_mv b) { return {a.x + b.x, a.y + b.y}; }
avce_mv mean(avce_mv a, avce_mv b) { return {(a.x + b.x + 1) >> 1, (a.y + b.y + 1) >> 1}; }

class PictureSearch {
 public:
  PictureSearch(motion_search_params* p, mb_motion_cell* cells)
      : p_(p),
        cells_(cells),
        k_(avce_rt().match),
        cur_(p->current),
        w_(cur_->width),
        h_(cur_->height),
        cols_(w_ / 16),
        rows_(h_ / 16),
        x0_(std::max(0, (w_ - 16) / 32 * 32)),
        y0_(std::max(0, (h_ - 16) / 32 * 32)),
        sp_(subpel_planes(reference_of(p))),
        ahead_(avce_read_ahead::phase_lines_of(sp_)),
        ref_half_(plane_of(reference_of(p), kHalf)),
        cur_half_(plane_of(cur_, kHalf)),
        view_(cur_->view),
        view_pitch_(cur_->view_pitch),
        origins_(&sp_),
        avg16_(k_.sad_avg_16x16),
        avg8_(k_.sad_avg_8x8),
        twin8_(k_.sad_avg_8x8_twin),
        quad8_(k_.sad_avg_8x8_quad),
        blocks_(p, k_) {}

  // Stages 4 to 7 each visit the picture row by row, and a row of one
  // stage reads only its own row and the row the sweep comes from; so a
  // pass down the picture runs a stage and the two sweeps after it a row or
  // two behind, and a pass up runs the two upward sweeps together. The
  // cells come out as stage after stage would leave them, with the
  // reference read in four passes rather than eleven.
  void run() {
    blocks32_and_sweeps();
    border();
    p_->early_cost = kMbEarlyCost;
    for (int32_t r = 0; r <= rows_ + 1; ++r) {
      if (r < rows_) macroblock_row(r);
      if (r - 1 >= 1 && r - 1 < rows_) smooth_down(r - 1);
      if (r - 2 >= 0 && r - 2 < rows_) smooth_right(r - 2);
    }
    for (int32_t r = rows_ - 2; r >= -1; --r) {
      if (r >= 0) smooth_up(r);
      smooth_left(r + 1);
    }
    p_->early_cost = kSubEarlyCost;
    for (int32_t r = 0; r <= rows_; ++r) {
      if (r < rows_) block8_row(r);
      if (r >= 1 && r < rows_) sweep8_down(r);
      if (r - 1 >= 0) sweep8_right(r - 1);
    }
    for (int32_t r = rows_ - 2; r >= -1; --r) {
      if (r >= 0) sweep8_up(r);
      sweep8_left(r + 1);
    }
  }

 private:
  mb_motion_cell& cell(int32_t r, int32_t c) { return cells_[r * cols_ + c]; }
  avce_mv pos(int32_t r, int32_t c) { return avce_mv_of(cell(r, c).pos); }
  avce_mv sub(int32_t r, int32_t c, int b) { return avce_mv_of(cell(r, c).sub[b].pos); }
  bool exists(int32_t r, int32_t c) const { return r >= 0 && r < rows_ && c >= 0 && c < cols_; }
  // A neighbour's position, or the cell's own where the picture has none
  // (pictures of one or two macroblock rows or columns).
  avce_mv near(int32_t r, int32_t c, int32_t own_r, int32_t own_c) {
    return exists(r, c) ? pos(r, c) : pos(own_r, own_c);
  }

  // The passes over the full-resolution reference go a row at a time, and
  // a row's windows on the four phase planes span more lines than the
  // hardware follows: each macroblock of a pass along row r (one column a
  // step, dir +1 or -1) asks the second-level cache for a quarter of the
  // rows of the window eight macroblocks on, at the motion that macroblock
  // holds now. Past the row's end the last eight ask for the first two
  // lines the pass reads on row `next` (one where the row is narrower).
  // A sweep that only tests proposals reads, at a macroblock moving
  // smoothly with its neighbours, the pair of phase planes of the motion it
  // holds: `kPair` asks for that pair's rows alone.
  template <bool kPair = false>
  __attribute__((always_inline)) void read_ahead(int32_t r, int32_t c, int32_t dir, int32_t next) {
    const int32_t a = c + 8 * dir;
    if (__builtin_expect(a >= 0 && a < cols_, 1)) {
      const mb_motion_pos v = cell(r, a).pos;
      request_window<kPair>(v, c & 3);
      avce_read_ahead::request_rows(view_, view_pitch_, (16 * a) & ~63, 16 * r, c & 3);
      return;
    }
    if (next < 0 || next >= rows_) return;
    const int32_t k = dir > 0 ? c - (cols_ - 8) : 7 - c;
    const int32_t in = std::min(4 * (k & 1), cols_ - 1);
    const int32_t col = dir > 0 ? in : cols_ - 1 - in;
    const mb_motion_pos v = cell(next, col).pos;
    request_window<kPair>(v, (k >> 1) & 3);
    avce_read_ahead::request_rows(view_, view_pitch_, (16 * col) & ~63, 16 * next, (k >> 1) & 3);
  }
  template <bool kPair>
  __attribute__((always_inline)) void request_window(mb_motion_pos v, int32_t part) {
    if constexpr (kPair) {
      const uint8_t *pa, *pb;
      origins_.sources(v.x, v.y, &pa, &pb);
      const int32_t back = (v.x >> 2) & 63;
      avce_read_ahead::request_pair(pa - back, pb - back, origins_.stride(), part);
    } else {
      avce_read_ahead::request_part(ahead_, (v.x >> 2) & ~63, v.y >> 2, part);
    }
  }

  // Stages 1 and 2 over the 32x32 blocks, whose rows are 32 samples apart
  // from y = 32 up to y0. A row of stage 1 reads its own row and the first
  // block of the row above as stage 1 left it; a row of the sweep from
  // above reads the row above as that sweep left it; the sweeps along a
  // row read only their row. So a pass down runs stage 1, the sweep from
  // above a row behind and the sweep from the left two rows behind, and a
  // pass up runs the sweep from below and the sweep from the right a row
  // behind it: the cells come out as stage after stage would leave them,
  // with the half-resolution planes read twice rather than five times.
  void blocks32_and_sweeps() {
    const Block32Test test{k_.sad_16x16_at, ref_half_, plane_of(cur_, kHalf).pitch, cols_,
                           Bounds{-64, 4 * w_ - 64, -64, 4 * h_ - 64}};
    const ptrdiff_t two_rows = 2 * ptrdiff_t(cols_);
    // A row's blocks lie at x = 32 .. x0 - 32; a horizontal sweep starts
    // from the second block it comes to.
    const int32_t all = (x0_ - 32) / 32, all_but_one = (x0_ - 64) / 32;
    for (int32_t y = 32; y < y0_ + 64; y += 32) {
      if (y < y0_) blocks32_row(y);
      if (y - 32 >= 64 && y - 32 < y0_) sweep32_row(test, y - 32, 32, all, 32, -two_rows, {0, 128});
      if (y - 64 >= 32 && y - 64 < y0_)
        sweep32_row(test, y - 64, 64, all_but_one, 32, -2, {128, 0});
    }
    for (int32_t y = y0_ - 32; y >= 0; y -= 32) {
      if (y >= 32 && y <= y0_ - 64) sweep32_row(test, y, 32, all, 32, two_rows, {0, -128});
      if (y + 32 < y0_) sweep32_row(test, y + 32, x0_ - 64, all_but_one, -32, 2, {-128, 0});
    }
  }

  // Stage 1 along the row of 32x32 blocks at y, in order, each starting
  // from its left or upper neighbour's motion; the first from zero motion.
  void blocks32_row(int32_t y) {
    for (int32_t x = 32, i = 0; x < x0_; x += 32, ++i) {
      const int32_t r = y / 16, c = x / 16;
      avce_mv start{4 * x, 4 * y};
      if (x > 32)
        start = pos(r, c - 2) + avce_mv{128, 0};
      else if (y > 32)
        start = pos(r - 2, c) + avce_mv{0, 128};
      read_ahead32(y, x, i, start);
      const avce_mv_cost res = search_block32(y, x, p_, start);
      cell(r, c).pos = avce_pos_of(res.pos);
      cell(r, c).cost = res.cost;
      spread32(r, c);
    }
  }

  // Stage 1 matches each block's proposal on the half-resolution planes
  // first, 16 rows of both that the hardware does not follow in time along
  // a row of blocks. Block i of the row at y (at x, proposed `start`) asks
  // the second-level cache for a quarter of the rows of both planes four
  // blocks on, as far as one line reaches, where the proposal will point if
  // the motion stays as it is; the last four of a row ask for the start of
  // the next row, under the row's first block.
  __attribute__((always_inline)) void read_ahead32(int32_t y, int32_t x, int32_t i, avce_mv start) {
    int32_t ax = x + 128, ay = y;
    avce_mv v = start + avce_mv{512, 0};
    if (ax >= x0_) {
      if (y + 32 >= y0_) return;
      ax = 32, ay = y + 32;
      v = pos(y / 16, 2) + avce_mv{0, 128};
    }
    const int32_t part = i & 3;
    avce_read_ahead::request_rows(cur_half_.data, cur_half_.pitch, (ax >> 1) & ~63, ay >> 1, part);
    avce_read_ahead::request_rows(ref_half_.data, ref_half_.pitch, (v.x >> 3) & ~63, v.y >> 3,
                                  part);
  }

  // The other three cells of a 32x32 block follow its top-left one.
  void spread32(int32_t r, int32_t c) {
    const avce_mv v = pos(r, c);
    cell(r, c + 1).pos = avce_pos_of(v + avce_mv{64, 0});
    cell(r + 1, c).pos = avce_pos_of(v + avce_mv{0, 64});
    cell(r + 1, c + 1).pos = avce_pos_of(v + avce_mv{64, 64});
  }

  // The test of a proposal for a 32x32 block, whose top-left cell is m and
  // whose current samples at half resolution are at cur: taken, with the
  // block's other three cells following it, when it moves the block and its
  // cost is accepted. A sweep holds one in a local, so that what it reads
  // stays in registers across the kernel calls.
  struct Block32Test {
    avce_sad_at_fn sad;
    Plane ref;
    int32_t cur_pitch, cols;
    Bounds lim;
    __attribute__((always_inline)) void operator()(mb_motion_cell* m, const uint8_t* cur,
                                                   avce_mv proposal) const {
      const avce_mv v = lim.clip(proposal);
      if (v == avce_mv_of(m->pos)) return;
      const int32_t cost = sad(ref.data, ref.pitch, v.x >> 3, v.y >> 3, cur, cur_pitch);
      if (!accepts(cost, m->cost)) return;
      m->pos = avce_pos_of(v);
      m->cost = (m->cost & ~0xffff) | (cost & 0xffff);  // a low-cost mark stays
      m[1].pos = avce_pos_of(v + avce_mv{64, 0});
      m[cols].pos = avce_pos_of(v + avce_mv{0, 64});
      m[cols + 1].pos = avce_pos_of(v + avce_mv{64, 64});
    }
  };

  // One row of blocks at y of a 32x32 sweep: `count` blocks from x on,
  // `step` samples apart (32 or -32), each trying the motion of the cell
  // `from` cells away moved by d.
  void sweep32_row(const Block32Test& test, int32_t y, int32_t x, int32_t count, int32_t step,
                   ptrdiff_t from, avce_mv d) {
    if (count <= 0) return;
    mb_motion_cell* m = &cell(y / 16, x / 16);
    const Plane half = plane_of(cur_, kHalf);
    const uint8_t* cur = half.at(x >> 1, y >> 1);
    for (int32_t i = 0; i < count; ++i, m += step / 16, cur += step / 2)
      test(m, cur, avce_mv_of(m[from].pos) + d);
  }

  void set_pos(int32_t r, int32_t c, avce_mv v) { cell(r, c).pos = avce_pos_of(v); }

  // Stage 3: first positions for the macroblocks outside the 32x32 grid,
  // the inner ring searched, the outermost ring chosen between its
  // neighbour's motion and zero motion.
  void border() {
    const int32_t lastc = cols_ - 1, lastr = rows_ - 1;
    if (rows_ > 1)
      for (int32_t x = 32; x < x0_; x += 16)
        set_pos(1, x / 16,
                search_mb_border(16, x, p_, near(2, x / 16, 1, x / 16) + avce_mv{0, -64}));
    if (cols_ > 1)
      for (int32_t y = 16; y < y0_; y += 16)
        set_pos(y / 16, 1,
                search_mb_border(y, 16, p_, near(y / 16, 2, y / 16, 1) + avce_mv{-64, 0}));
    if (w_ - 16 != x0_ && x0_ > 0) {
      const int32_t c = x0_ / 16;
      for (int32_t y = 16; y < y0_; y += 16)
        set_pos(y / 16, c, search_mb_border(y, x0_, p_, pos(y / 16, c - 1) + avce_mv{64, 0}));
    }
    if (h_ - 16 != y0_ && y0_ > 0) {
      const int32_t r = y0_ / 16;
      for (int32_t x = 16; x < w_ - 16; x += 16)
        set_pos(r, x / 16, search_mb_border(y0_, x, p_, pos(r - 1, x / 16) + avce_mv{0, 64}));
    }
    for (int32_t x = 16; x < w_ - 16; x += 16)
      set_pos(0, x / 16, pick_border_mb(0, x, p_, near(1, x / 16, 0, x / 16) + avce_mv{0, -64}));
    for (int32_t y = 0; y < h_ - 16; y += 16)
      set_pos(y / 16, 0, pick_border_mb(y, 0, p_, near(y / 16, 1, y / 16, 0) + avce_mv{-64, 0}));
    if (lastc > 0)
      for (int32_t y = 0; y < h_ - 16; y += 16)
        set_pos(y / 16, lastc,
                pick_border_mb(y, 16 * lastc, p_, pos(y / 16, lastc - 1) + avce_mv{64, 0}));
    if (lastr > 0)
      for (int32_t x = 0; x < w_; x += 16)
        set_pos(lastr, x / 16,
                pick_border_mb(16 * lastr, x, p_, pos(lastr - 1, x / 16) + avce_mv{0, 64}));
  }

  // What the windows of a row's macroblocks share, which a row's loop
  // works out once (the parameter block and the search's sizes could alias
  // the cells it writes, so they would be read again for every macroblock):
  // the vertical limits, the last column, and the rows of the upper and
  // lower neighbours with their steps — the row itself and no step where
  // the picture has none.
  struct RowWindow {
    Bounds lim;
    const mb_motion_cell* above;
    const mb_motion_cell* below;
    int32_t up_step, down_step, last_col, hi_x;
  };
  RowWindow row_window(int32_t r) const {
    const mb_motion_cell* row = cells_ + r * cols_;
    const bool up = r > 0, down = r < rows_ - 1;
    return {block_limits(0, 16 * r, p_, 4 * w_, 4 * h_),
            up ? row - cols_ : row,
            down ? row + cols_ : row,
            up ? 64 : 0,
            down ? -64 : 0,
            cols_ - 1,
            4 * w_};
  }
  // The window of a macroblock's search: between where its neighbours on
  // either side point, widened by two samples, within its limits.
  __attribute__((always_inline)) static void window(const RowWindow& rw, const mb_motion_cell* row,
                                                    int32_t c, avce_mv* wmin, avce_mv* wmax) {
    const Bounds lim = with_column_limits(rw.lim, 16 * c, rw.hi_x);
    const mb_motion_cell* m = row + c;
    const mb_motion_pos own = m->pos;
    // Each end is first brought inside the limit on the far side, so
    // widening it can pass only the near one: one comparison an end.
    auto span = [](int32_t a, int32_t b, int32_t lo_lim, int32_t hi_lim, int32_t* lo, int32_t* hi) {
      *lo = std::max(std::min(std::min(a, b), hi_lim) - 8, lo_lim);
      *hi = std::min(std::max(std::max(a, b), lo_lim) + 8, hi_lim);
    };
    const int32_t a = c > 0 ? m[-1].pos.x + 64 : own.x;
    const int32_t b = c < rw.last_col ? m[1].pos.x - 64 : own.x;
    span(a, b, lim.xlo, lim.xhi, &wmin->x, &wmax->x);
    const int32_t u = rw.above[c].pos.y + rw.up_step;
    const int32_t d = rw.below[c].pos.y + rw.down_step;
    span(u, d, lim.ylo, lim.yhi, &wmin->y, &wmax->y);
  }

  // The test of a proposal `from` moved by (dx, dy) for the macroblock or
  // block m whose current samples are at cur, clipped to where it may point
  // (up to hi_x, hi_y): evaluated unless it is where m already points, and
  // taken when accepted. A sweep holds one in a local, so that what it
  // reads stays in registers across the kernel calls rather than being
  // read again from the search after every store to a cell.
  struct ProposalTest {
    // A stored position already lies within -64 .. hi, so a step right or
    // down can pass only the upper limit and a step left or up only the
    // lower one; the steps are constants where the sweeps call.
    __attribute__((always_inline)) static int32_t step(int32_t from, int32_t d, int32_t hi) {
      assert(from >= -64 && from <= hi);
      if (d > 0) return std::min(from + d, hi);
      if (d < 0) return std::max(from + d, -64);
      return from;
    }
    // A block takes an evaluated position where the acceptance rule says so.
    template <class Block>
    __attribute__((always_inline)) static void take(Block& m, int32_t x, int32_t y, int32_t cost) {
      if (!accepts(cost, m.cost)) return;
      m.pos = {int16_t(x), int16_t(y)};
      m.cost = cost;
    }
    const avce_subpel::quarter_origins* origins;
    int32_t hi_x, hi_y, cur_pitch;
    avce_sad_avg_fn sad;
    avce_sad_fn full;               // the same block's plain SAD
    avce_sad_avg_pair_fn pair_sad;  // 8x8 blocks only
    avce_sad_avg_twin_fn twin_sad;
    avce_sad_avg_stacked_fn stacked_sad;
    avce_sad_stacked_fn stacked_full;
    avce_sad_twin_fn twin_full;
    avce_sad_pair_fn pair_full;
    avce_sad_twin16_fn twin16_full;  // macroblocks only
    avce_sad_avg_twin16_fn twin16_sad;
    avce_sad_quad_fn quad_full;      // 8x8 blocks only
    avce_sad_avg_quad_fn quad_sad;
    template <class Block>
    __attribute__((always_inline)) void operator()(Block& m, const uint8_t* cur, mb_motion_pos from,
                                                   int32_t dx, int32_t dy) const {
      const int32_t x = step(from.x, dx, hi_x);
      const int32_t y = step(from.y, dy, hi_y);
      if (x == m.pos.x && y == m.pos.y) return;
      const uint8_t *a, *b;
      origins->sources(x, y, &a, &b);
      const int32_t stride = origins->stride();
      // Most proposals the sweeps test lie on half-sample positions, whose
      // pair is one block twice: its mean is itself, so its plain SAD
      // (symmetric, the current block first as the 16x16 member wants it)
      // is the same cost for less work.
      if (a == b) return take(m, x, y, full(cur, cur_pitch, a, stride));
      take(m, x, y, sad(a, stride, b, stride, cur, cur_pitch));
    }
    // The same for two 8x8 blocks side by side, left (cur) and right
    // (cur + 8), whose proposals do not depend on each other: both costs in
    // one pass where both are evaluated, each taken as its own test takes it.
    __attribute__((always_inline)) void pair(mb_motion_block& l, mb_motion_block& r,
                                             const uint8_t* cur, mb_motion_pos from_l,
                                             mb_motion_pos from_r, int32_t dx, int32_t dy) const {
      const int32_t lx = step(from_l.x, dx, hi_x);
      const int32_t ly = step(from_l.y, dy, hi_y);
      const int32_t rx = step(from_r.x, dx, hi_x);
      const int32_t ry = step(from_r.y, dy, hi_y);
      const bool test_l = lx != l.pos.x || ly != l.pos.y;
      const bool test_r = rx != r.pos.x || ry != r.pos.y;
      if (!(test_l && test_r)) {
        if (test_l) (*this)(l, cur, from_l, dx, dy);
        if (test_r) (*this)(r, cur + 8, from_r, dx, dy);
        return;
      }
      const uint8_t *la, *lb;
      origins->sources(lx, ly, &la, &lb);
      // Both at the same motion: one pass over 16-sample rows.
      avce_sad_pair cost;
      if (rx == lx + 32 && ry == ly) {
        cost = la == lb ? twin_full(la, origins->stride(), cur, cur_pitch)
                        : twin_sad(la, lb, origins->stride(), cur, cur_pitch);
      } else {
        const uint8_t *ra, *rb;
        origins->sources(rx, ry, &ra, &rb);
        // Both at half-sample positions: each block's pair is one block.
        cost = la == lb && ra == rb ? pair_full(la, ra, origins->stride(), cur, cur_pitch)
                                    : pair_sad(la, lb, ra, rb, origins->stride(), cur, cur_pitch);
      }
      take(l, lx, ly, cost.left);
      take(r, rx, ry, cost.right);
    }
    // The same for two 8x8 blocks one above the other, upper (cur) and
    // lower (eight rows down), whose proposals do not depend on each other:
    // one pass where both are evaluated at the same motion.
    __attribute__((always_inline)) void stacked(mb_motion_block& u, mb_motion_block& l,
                                                const uint8_t* cur, mb_motion_pos from_u,
                                                mb_motion_pos from_l, int32_t dx,
                                                int32_t dy) const {
      const int32_t ux = step(from_u.x, dx, hi_x);
      const int32_t uy = step(from_u.y, dy, hi_y);
      const int32_t lx = step(from_l.x, dx, hi_x);
      const int32_t ly = step(from_l.y, dy, hi_y);
      const bool test_u = ux != u.pos.x || uy != u.pos.y;
      const bool test_l = lx != l.pos.x || ly != l.pos.y;
      if (!(test_u && test_l && lx == ux && ly == uy + 32)) {
        if (test_u) (*this)(u, cur, from_u, dx, dy);
        if (test_l) (*this)(l, cur + ptrdiff_t(8) * cur_pitch, from_l, dx, dy);
        return;
      }
      const uint8_t *a, *b;
      origins->sources(ux, uy, &a, &b);
      const avce_sad_pair cost = a == b ? stacked_full(a, origins->stride(), cur, cur_pitch)
                                        : stacked_sad(a, b, origins->stride(), cur, cur_pitch);
      take(u, ux, uy, cost.left);
      take(l, lx, ly, cost.right);
    }
    // The test of macroblock m (at cur) in a vertical sweep, its proposal
    // `from` moved by dy, with that of its right neighbour n where that
    // does not depend on m's: where both are evaluated at the same motion
    // (a row moving as one), both costs in one pass over 32-sample rows,
    // each taken as its own test takes it. How many of the two it tested.
    __attribute__((always_inline)) int32_t twin16(mb_motion_cell& m, mb_motion_cell& n,
                                                  const uint8_t* cur, mb_motion_pos from,
                                                  mb_motion_pos from_n, int32_t dy) const {
      const int32_t x = from.x, y = step(from.y, dy, hi_y);
      if (x == m.pos.x && y == m.pos.y) return 1;
      const uint8_t *a, *b;
      origins->sources(x, y, &a, &b);
      const int32_t stride = origins->stride();
      const int32_t ny = step(from_n.y, dy, hi_y);
      if (from_n.x != x + 64 || ny != y || (from_n.x == n.pos.x && ny == n.pos.y)) {
        take(m, x, y,
             a == b ? full(cur, cur_pitch, a, stride) : sad(a, stride, b, stride, cur, cur_pitch));
        return 1;
      }
      const avce_sad_pair cost = a == b ? twin16_full(a, stride, cur, cur_pitch)
                                        : twin16_sad(a, b, stride, cur, cur_pitch);
      take(m, x, y, cost.left);
      take(n, from_n.x, ny, cost.right);
      return 2;
    }
    // The costs of a column of two 8x8 blocks at their positions, matched
    // before the column's own test.
    struct AheadColumn {
      int32_t col = -1, ux = 0, uy = 0, lx = 0, ly = 0, u = 0, l = 0;
    };
    // The test of column `self` of a row's 8x8 blocks, u over l (at cur),
    // in a horizontal sweep, their proposals moved by kDx: as stacked()
    // tests them, with the costs the column before matched for it taken
    // where its proposals are those positions. The next column the sweep
    // comes to (`next`: the row has it) is proposed where this one then
    // points, moved on; so where both blocks are evaluated at one motion
    // and the next column's blocks would lie inside the limits, the four
    // blocks are matched in one pass (no more work than the two) and the
    // next column's costs kept in `ahead`.
    template <int32_t kDx>
    __attribute__((always_inline)) void column(mb_motion_block& u, mb_motion_block& l,
                                               const uint8_t* cur, mb_motion_pos from_u,
                                               mb_motion_pos from_l, bool next, int32_t self,
                                               AheadColumn& ahead) const {
      static_assert(kDx == 32 || kDx == -32);
      const int32_t ux = step(from_u.x, kDx, hi_x), uy = from_u.y;
      const int32_t lx = step(from_l.x, kDx, hi_x), ly = from_l.y;
      const bool test_u = ux != u.pos.x || uy != u.pos.y;
      const bool test_l = lx != l.pos.x || ly != l.pos.y;
      if (!test_u && !test_l) return;
      const uint8_t* lower = cur + ptrdiff_t(8) * cur_pitch;
      if (ahead.col == self) {
        const bool known_u = test_u && ux == ahead.ux && uy == ahead.uy;
        const bool known_l = test_l && lx == ahead.lx && ly == ahead.ly;
        if (known_u || known_l) {
          if (known_u)
            take(u, ux, uy, ahead.u);
          else if (test_u)
            (*this)(u, cur, from_u, kDx, 0);
          if (known_l)
            take(l, lx, ly, ahead.l);
          else if (test_l)
            (*this)(l, lower, from_l, kDx, 0);
          return;
        }
      }
      if (!(test_u && test_l && lx == ux && ly == uy + 32)) {
        if (test_u) (*this)(u, cur, from_u, kDx, 0);
        if (test_l) (*this)(l, lower, from_l, kDx, 0);
        return;
      }
      const uint8_t *a, *b;
      origins->sources(ux, uy, &a, &b);
      const int32_t stride = origins->stride();
      if (next && (kDx > 0 ? ux + 32 <= hi_x : ux - 32 >= -64)) {
        constexpr ptrdiff_t o = kDx > 0 ? 0 : -8;  // the left column's samples
        const avce_sad_quad q = a == b ? quad_full(a + o, stride, cur + o, cur_pitch)
                                       : quad_sad(a + o, b + o, stride, cur + o, cur_pitch);
        if constexpr (kDx > 0) {
          ahead = {self + 1, ux + 32, uy, lx + 32, ly, q.top_right, q.bottom_right};
          take(u, ux, uy, q.top_left);
          take(l, lx, ly, q.bottom_left);
        } else {
          ahead = {self - 1, ux - 32, uy, lx - 32, ly, q.top_left, q.bottom_left};
          take(u, ux, uy, q.top_right);
          take(l, lx, ly, q.bottom_right);
        }
        return;
      }
      const avce_sad_pair cost = a == b ? stacked_full(a, stride, cur, cur_pitch)
                                        : stacked_sad(a, b, stride, cur, cur_pitch);
      take(u, ux, uy, cost.left);
      take(l, lx, ly, cost.right);
    }
    // A macroblock's cost at a position, matched before its own test.
    struct Ahead {
      int32_t mb = -1, x = 0, y = 0, cost = 0;
    };
    // The test of macroblock `self` of a row, m (at cur), in a horizontal
    // sweep, its proposal `from` moved by kDx. The next macroblock the
    // sweep comes to is proposed where m then points, moved on: the same
    // motion wherever m takes its proposal, as it mostly does. So where m
    // is evaluated and that next one (`next`: the row has it) would lie
    // inside the limits, its cost there is matched in the same pass and
    // kept in `ahead`, which its own test takes instead of matching that
    // position again.
    template <int32_t kDx>
    __attribute__((always_inline)) void along(mb_motion_cell& m, const uint8_t* cur,
                                              mb_motion_pos from, bool next, int32_t self,
                                              Ahead& ahead) const {
      static_assert(kDx == 64 || kDx == -64);
      const int32_t x = step(from.x, kDx, hi_x), y = from.y;
      if (x == m.pos.x && y == m.pos.y) return;
      if (ahead.mb == self && ahead.x == x && ahead.y == y) return take(m, x, y, ahead.cost);
      const uint8_t *a, *b;
      origins->sources(x, y, &a, &b);
      const int32_t stride = origins->stride();
      if (next && (kDx > 0 ? x + 64 <= hi_x : x - 64 >= -64)) {
        constexpr ptrdiff_t o = kDx > 0 ? 0 : -16;  // the left macroblock's samples
        const avce_sad_pair cost =
            a == b ? twin16_full(a + o, stride, cur + o, cur_pitch)
                   : twin16_sad(a + o, b + o, stride, cur + o, cur_pitch);
        if constexpr (kDx > 0) {
          ahead = {self + 1, x + 64, y, cost.right};
          return take(m, x, y, cost.left);
        } else {
          ahead = {self - 1, x - 64, y, cost.left};
          return take(m, x, y, cost.right);
        }
      }
      if (a != b) return take(m, x, y, sad(a, stride, b, stride, cur, cur_pitch));
      take(m, x, y, full(cur, cur_pitch, a, stride));
    }
  };
  ProposalTest mb_test() const {
    return {&origins_, 4 * w_,  4 * h_,  view_pitch_, avg16_,  k_.sad_16x16, nullptr,
            nullptr,   nullptr, nullptr, nullptr,     nullptr, k_.sad_16x16_twin,
            k_.sad_avg_16x16_twin, nullptr, nullptr};
  }
  ProposalTest block_test() const {
    return {&origins_,           4 * w_ + 32,     4 * h_ + 32,
            view_pitch_,         avg8_,           k_.sad_8x8,
            k_.sad_avg_8x8_pair, twin8_,          k_.sad_avg_8x8_stacked,
            k_.sad_8x8_stacked,  k_.sad_8x8_twin, k_.sad_8x8_pair,
            nullptr,             nullptr,         k_.sad_8x8_quad,
            quad8_};
  }

  const uint8_t* mb_samples(int32_t r, int32_t c) const {
    return view_ + ptrdiff_t(16 * r) * view_pitch_ + 16 * c;
  }
  // Stage 4: every macroblock searched in its window, row by row, each row
  // followed by a right-to-left pass (the smoothing sweep from the right).
  void macroblock_row(int32_t r) {
    mb_motion_cell* row = &cell(r, 0);
    const RowWindow rw = row_window(r);
    for (int32_t c = 0; c < cols_; ++c) {
      read_ahead(r, c, 1, r + 1);
      avce_mv wmin, wmax;
      window(rw, row, c, &wmin, &wmax);
      mb_motion_cell& m = row[c];
      avce_mv start{0, 0};
      if (r == 0) {
        if (c > 0) start = avce_mv_of(row[c - 1].pos) + avce_mv{64, 0};
      } else if (c == 0) {
        start = avce_mv_of(row[c - cols_].pos) + avce_mv{0, 64};
      } else {
        start = {row[c - 1].pos.x + 64, row[c - cols_].pos.y + 64};
      }
      const avce_mv_cost res = search_mb(blocks_, 16 * c, 16 * r, start, wmin, wmax);
      m.pos = avce_pos_of(res.pos);
      m.cost = res.cost;
    }
    smooth_left(r);
  }

  // Stage 5: four smoothing sweeps of the 16x16 motion, from above (rows
  // 1 and on), from the left, from below (rows up from the last but one)
  // and from the right.
  void smooth_down(int32_t r) {
    mb_motion_cell* row = &cell(r, 0);
    const mb_motion_cell* above = row - cols_;
    const uint8_t* cur = mb_samples(r, 0);
    const ProposalTest test = mb_test();
    mb_motion_cell* m = row;
    const mb_motion_cell* from = above;
    for (mb_motion_cell* const end = row + cols_ - 1; m < end;) {
      const int32_t tested = test.twin16(m[0], m[1], cur, from[0].pos, from[1].pos, 64);
      m += tested, from += tested, cur += 16 * tested;
    }
    if (m == row + cols_ - 1) test(*m, cur, from->pos, 0, 64);
  }
  void smooth_right(int32_t r) {
    mb_motion_cell* row = &cell(r, 0);
    const uint8_t* cur = mb_samples(r, 0);
    const ProposalTest test = mb_test();
    ProposalTest::Ahead ahead;
    for (int32_t c = 1; c < cols_; ++c)
      test.along<64>(row[c], cur + 16 * c, row[c - 1].pos, c + 1 < cols_, c, ahead);
  }
  void smooth_up(int32_t r) {
    mb_motion_cell* row = &cell(r, 0);
    const mb_motion_cell* below = row + cols_;
    const uint8_t* cur = mb_samples(r, 0);
    const ProposalTest test = mb_test();
    int32_t c = 0;
    mb_motion_cell* m = row;
    const mb_motion_cell* from = below;
    for (; c < cols_ - 1;) {
      read_ahead<true>(r, c, 1, r - 1);
      const int32_t tested = test.twin16(m[0], m[1], cur, from[0].pos, from[1].pos, -64);
      if (tested == 2) read_ahead<true>(r, c + 1, 1, r - 1);
      c += tested, m += tested, from += tested, cur += 16 * tested;
    }
    if (c < cols_) {
      read_ahead<true>(r, c, 1, r - 1);
      test(*m, cur, from->pos, 0, -64);
    }
  }
  void smooth_left(int32_t r) {
    mb_motion_cell* row = &cell(r, 0);
    const uint8_t* cur = mb_samples(r, 0);
    const ProposalTest test = mb_test();
    ProposalTest::Ahead ahead;
    for (int32_t c = cols_ - 2; c >= 0; --c)
      test.along<-64>(row[c], cur + 16 * c, row[c + 1].pos, c > 0, c, ahead);
  }

  // Stage 6: the 8x8 blocks, starting from their macroblock's motion and
  // its neighbours', each row followed by a right-to-left pass.
  // Most blocks keep the proposal they are given; a block that does not is
  // searched in its window, the macroblock's moved with the block, out of
  // line, so that the blocks kept work out no windows of their own.
  struct MbWindow {
    avce_mv wmin, wmax;
    int32_t x, y;  // the macroblock, in samples
  };
  // Where block b (top left, top right, bottom left, bottom right) lies in
  // its macroblock, in quarter samples: what its window is moved by from
  // the macroblock's.
  static avce_mv block_offset(int b) { return {32 * (b & 1), 32 * (b >> 1)}; }
  // Block b of the macroblock whose window is w, searched.
  __attribute__((noinline)) mb_motion_block search_in_window(const MbWindow& w, int b) const {
    const avce_mv o = block_offset(b);
    const int32_t dx = o.x / 4, dy = o.y / 4;
    const avce_mv_cost res =
        search_sub8x8_window(blocks_, w.x + dx, w.y + dy, blocks_.cur_full.at(w.x + dx, w.y + dy),
                             w.wmin + o, w.wmax + o);
    return {avce_pos_of(res.pos), res.cost};
  }
  // The same where the block's proposal v, matched at `cost`, is kept when
  // that is at most the early cost.
  __attribute__((always_inline)) void settle(mb_motion_block& s, const MbWindow& w, int b,
                                             avce_mv v, int32_t cost, int32_t early) const {
    if (__builtin_expect(cost <= early, 1)) {
      s = {avce_pos_of(v), cost};
      return;
    }
    s = search_in_window(w, b);
  }
  void block8_row(int32_t r) {
    const avce_mv right{32, 0}, down{0, 32};
    mb_motion_cell* row = &cell(r, 0);
    const RowWindow rw = row_window(r);
    // (Only run() sets it, between the stages.)
    const int32_t early = p_->early_cost;
    for (int32_t c = 0; c < cols_; ++c) {
      read_ahead(r, c, 1, r + 1);
      MbWindow w;
      w.x = 16 * c, w.y = 16 * r;
      window(rw, row, c, &w.wmin, &w.wmax);
      const avce_mv wmin = w.wmin, wmax = w.wmax;
      mb_motion_cell& m = row[c];
      mb_motion_block* sub = m.sub;
      const avce_mv pm = avce_mv_of(m.pos);
      const avce_mv b1 = c < rw.last_col ? mean(pm, avce_mv_of(row[c + 1].pos)) : pm + right;
      // (A row below has a step.)
      const avce_mv b2 = rw.down_step != 0 ? mean(pm, avce_mv_of(rw.below[c].pos)) : pm + down;
      const avce_mv b3 = b2 + right;
      // A pair of blocks side by side whose proposals are the same motion
      // (always the lower pair, mostly the upper one) is matched in one
      // pass; the windows of the pair are the same window moved, so both
      // proposals lie in their windows or neither does.
      const uint8_t* cur = mb_samples(r, c);
      const bool upper_twin = b1 == pm + right && in_window(pm, wmin, wmax);
      if (upper_twin && b2 == pm + down) {
        // All four at the macroblock's motion (its right and lower
        // neighbours move alike): one pass over its 16 rows.
        const uint8_t *a, *b;
        origins_.sources(pm.x, pm.y, &a, &b);
        const avce_sad_quad t = a == b ? k_.sad_8x8_quad(a, origins_.stride(), cur, view_pitch_)
                                       : quad8_(a, b, origins_.stride(), cur, view_pitch_);
        settle(sub[0], w, 0, pm, t.top_left, early);
        settle(sub[1], w, 1, b1, t.top_right, early);
        settle(sub[3], w, 3, b3, t.bottom_right, early);
        settle(sub[2], w, 2, b2, t.bottom_left, early);
        continue;
      }
      if (upper_twin) {
        const avce_sad_pair t = twin(pm, cur);
        settle(sub[0], w, 0, pm, t.left, early);
        settle(sub[1], w, 1, b1, t.right, early);
      } else {
        // Each proposal matched alone, by the block search's own first test.
        auto single = [&](int b, avce_mv v) __attribute__((always_inline)) {
          const avce_mv o = block_offset(b);
          const avce_mv_cost res =
              search_sub8x8(blocks_, w.x + o.x / 4, w.y + o.y / 4, v, wmin + o, wmax + o);
          sub[b] = {avce_pos_of(res.pos), res.cost};
        };
        single(0, pm);
        single(1, b1);
      }
      if (in_window(b2, wmin + down, wmax + down)) {
        const avce_sad_pair t = twin(b2, cur + ptrdiff_t(8) * view_pitch_);
        settle(sub[3], w, 3, b3, t.right, early);
        settle(sub[2], w, 2, b2, t.left, early);
      } else {
        sub[3] = search_in_window(w, 3);
        sub[2] = search_in_window(w, 2);
      }
    }
    sweep8_left(r);
  }

  // The costs of the two 8x8 blocks side by side at cur, both at the
  // motion of position v for the left one.
  avce_sad_pair twin(avce_mv v, const uint8_t* cur) const {
    const uint8_t *a, *b;
    origins_.sources(v.x, v.y, &a, &b);
    if (a == b) return k_.sad_8x8_twin(a, origins_.stride(), cur, view_pitch_);
    return twin8_(a, b, origins_.stride(), cur, view_pitch_);
  }

  // Stage 7: four sweeps over the 8x8 blocks, each block trying the
  // neighbouring block on the side the sweep comes from; the sweep from
  // the right is also stage 6's right-to-left pass.
  // The blocks' samples in a macroblock: top left, top right, bottom left,
  // bottom right.
  struct Blocks {
    const uint8_t* at[4];
    Blocks(const uint8_t* mb, int32_t pitch)
        : at{mb, mb + 8, mb + ptrdiff_t(8) * pitch, mb + ptrdiff_t(8) * pitch + 8} {}
  };

  void sweep8_down(int32_t r) {
    const ProposalTest test = block_test();
    mb_motion_cell* row = &cell(r, 0);
    const mb_motion_cell* above = row - cols_;
    const uint8_t* samples = mb_samples(r, 0);
    const int32_t pitch = view_pitch_;
    for (int32_t c = 0; c < cols_; ++c) {
      mb_motion_block* b = row[c].sub;
      const Blocks cur(samples + 16 * c, pitch);
      test.pair(b[0], b[1], cur.at[0], above[c].sub[2].pos, above[c].sub[3].pos, 0, 32);
      test.pair(b[2], b[3], cur.at[2], b[0].pos, b[1].pos, 0, 32);
    }
  }
  void sweep8_right(int32_t r) {
    const ProposalTest test = block_test();
    ProposalTest::AheadColumn ahead;
    mb_motion_cell* row = &cell(r, 0);
    const uint8_t* samples = mb_samples(r, 0);
    const int32_t pitch = view_pitch_;
    for (int32_t c = 1; c < cols_; ++c) {
      mb_motion_block* b = row[c].sub;
      const mb_motion_block* left = row[c - 1].sub;
      const Blocks cur(samples + 16 * c, pitch);
      test.column<32>(b[0], b[2], cur.at[0], left[1].pos, left[3].pos, true, 2 * c, ahead);
      test.column<32>(b[1], b[3], cur.at[1], b[0].pos, b[2].pos, c + 1 < cols_, 2 * c + 1, ahead);
    }
  }
  void sweep8_up(int32_t r) {
    const ProposalTest test = block_test();
    mb_motion_cell* row = &cell(r, 0);
    const mb_motion_cell* below = row + cols_;
    const uint8_t* samples = mb_samples(r, 0);
    const int32_t pitch = view_pitch_;
    for (int32_t c = cols_ - 1; c >= 0; --c) {
      read_ahead<true>(r, c, -1, r - 1);
      mb_motion_block* b = row[c].sub;
      const Blocks cur(samples + 16 * c, pitch);
      test.pair(b[2], b[3], cur.at[2], below[c].sub[0].pos, below[c].sub[1].pos, 0, -32);
      test.pair(b[0], b[1], cur.at[0], b[2].pos, b[3].pos, 0, -32);
    }
  }
  void sweep8_left(int32_t r) {
    const ProposalTest test = block_test();
    ProposalTest::AheadColumn ahead;
    mb_motion_cell* row = &cell(r, 0);
    const uint8_t* samples = mb_samples(r, 0);
    const int32_t pitch = view_pitch_;
    for (int32_t c = cols_ - 2; c >= 0; --c) {
      mb_motion_block* b = row[c].sub;
      const mb_motion_block* right = row[c + 1].sub;
      const Blocks cur(samples + 16 * c, pitch);
      test.column<-32>(b[1], b[3], cur.at[1], right[0].pos, right[2].pos, true, 2 * c + 1,
                       ahead);
      test.column<-32>(b[0], b[2], cur.at[0], b[1].pos, b[3].pos, c > 0, 2 * c, ahead);
    }
  }

  motion_search_params* p_;
  mb_motion_cell* cells_;
  const avce_match_kernels& k_;
  const avce_plane_set* cur_;
  const int32_t w_, h_, cols_, rows_, x0_, y0_;
  const avce_subpel_planes sp_;
  const avce_read_ahead::phase_lines ahead_;
  const Plane ref_half_, cur_half_;
  const uint8_t* const view_;  // the current picture as given
  const int32_t view_pitch_;
  // The sweeps match a quarter-sample position as the mean of its pair of
  // phase-plane blocks, as the quarter-sample members do.
  const avce_subpel::quarter_origins origins_;
  const avce_sad_avg_fn avg16_, avg8_;
  const avce_sad_avg_twin_fn twin8_;
  const avce_sad_avg_quad_fn quad8_;
  const BlockSearchContext blocks_;
};

// Every plane the stages read, for the current picture, the chain and the
// reference; missing ones mean memory ran out while they were built.
bool planes_ready(const motion_search_params* p) {
  auto reduced = [](const avce_plane_set* s) {
    return s && s->view && s->padded && s->half_res && s->quarter_res && s->eighth_res;
  };
  if (!reduced(p->current)) return false;
  for (int32_t i = 0; i < p->n; ++i)
    if (!reduced(p->chain[i])) return false;
  const avce_plane_set* ref = reference_of(p);
  return ref->half_h && ref->half_v && ref->half_c && ref->width == p->current->width &&
         ref->height == p->current->height;
}

}  // namespace

void search_picture_motion(motion_search_params* params, avce_plane_set* current,
                           mb_motion_cell* cells) {
  if (!params || !current || !cells) return;
  const int32_t cols = current->width / 16, rows = current->height / 16;
  // Zero motion at the highest cost, what a search that cannot run leaves.
  // A cell's ten words as three vectors of 16-bit halves (the last one
  // half full), each cell's the one's before it with the horizontal halves
  // one macroblock on, which wrap as the 16-bit positions do.
  static_assert(offsetof(mb_motion_cell, sub) == 8 && sizeof(mb_motion_block) == 8);
  const int16_t nm_lo = int16_t(avce_no_match & 0xffff), nm_hi = int16_t(avce_no_match >> 16);
  const __m128i step = _mm_setr_epi16(64, 0, 0, 0, 64, 0, 0, 0);
  for (int32_t r = 0; r < rows; ++r) {
    const int16_t y = int16_t(64 * r), y2 = int16_t(64 * r + 32);
    __m128i w0 = _mm_setr_epi16(0, y, nm_lo, nm_hi, 0, y, nm_lo, nm_hi);
    __m128i w1 = _mm_setr_epi16(32, y, nm_lo, nm_hi, 0, y2, nm_lo, nm_hi);
    __m128i w2 = _mm_setr_epi16(32, y2, nm_lo, nm_hi, 0, 0, 0, 0);
    auto* row = reinterpret_cast<uint8_t*>(cells + ptrdiff_t(r) * cols);
    for (int32_t c = 0; c < cols; ++c, row += sizeof(mb_motion_cell)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row), w0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), w1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 32), w2);
      w0 = _mm_add_epi16(w0, step);
      w1 = _mm_add_epi16(w1, step);
      w2 = _mm_add_epi16(w2, step);
    }
  }
  if (params->n < 1 || params->n > avce_max_chain || rows == 0 || cols == 0) return;
  params->current = current;
  avce_plane_set* list[avce_max_chain + 1];
  list[0] = current;
  for (int32_t i = 0; i < params->n; ++i) list[i + 1] = params->chain[i];
  avce_prepare_search_planes(list, params->n);
  if (!planes_ready(params)) return;
  PictureSearch(params, cells).run();
}
