// Intra 4x4 and 8x8 predictions against the standard's formulas written
// per sample, for every mode, block and availability pattern, on random
// neighbours that include 0 and 255.
#include "motion/intra_pred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "picture/picture_encoder.h"
#include "support/avce_routines.h"

namespace {

// The left side is split in two halves because sample rows 0 to 7 and 8 to 15 of the left column
// can differ in availability; the other neighbours have one flag each.
struct Flags {
  bool left_upper, left_lower, top, top_right, top_left;
};

// The availability bytes the neighbour loading gives these neighbours.
void set_avail(avce_picture_encoder* pe, const Flags& f) {
  // Bit 0 of a byte stands for the column left of the macroblock, bits 1 to 4 (0x1E) for its four
  // block columns and bit 5 for what lies to its right.
  uint8_t* a = pe->mb.intra_avail;
  for (int r = 0; r < 4; ++r)
    a[r] = uint8_t(0x1E | ((r < 2 ? f.left_upper : f.left_lower) ? 1 : 0));
  // The row above the macroblock: top alone gives 0x1E, top with both corners 0x3F. Bytes 0 to 3
  // leave bit 5 clear, as nothing to the right at their height is available.
  a[4] = uint8_t((f.top_left ? 1 : 0) | (f.top ? 0x1E : 0) | (f.top_right ? 0x20 : 0));
  a[5] = uint8_t(0x1E | f.left_upper);
  a[6] = uint8_t(0x1E | f.left_upper);
  a[7] = uint8_t(0x1E | f.left_lower);
}

// Coding order goes through the 8x8 quadrants and, inside each, through its four blocks in the
// same Z pattern: block (2, 1) is 4 * 1 + 2 * 1 + 0 = 6, block (3, 2) is 4 * 3 + 0 + 1 = 13.
int blk_idx4(int x, int y) { return 4 * ((y / 2) * 2 + x / 2) + 2 * (y % 2) + x % 2; }

// Whether the sample at macroblock position (xs, ys) is available to the
// block whose coding index is `order` (4x4 or 8x8 order).
bool sample_available(const Flags& f, int xs, int ys, bool block8, int order) {
  // Samples below the macroblock, or to its right at its own height, are not available under any
  // flags. The corner test must come before the left and top tests, which look at one coordinate
  // only.
  if (ys >= 16 || (xs >= 16 && ys >= 0)) return false;
  if (xs < 0 && ys < 0) return f.top_left;
  if (xs < 0) return ys < 8 ? f.left_upper : f.left_lower;
  if (ys < 0) return xs < 16 ? f.top : f.top_right;
  const int bx = xs / 4, by = ys / 4;
  // Inside the macroblock a sample counts only if its block comes earlier in coding order. For 4x4
  // block 3, the sample right of its top row at (8, 3) is in block 4, and 4 < 3 fails; for
  // quadrant 2 the sample (8, 7) is in quadrant 1 and counts.
  return block8 ? 2 * (by / 2) + bx / 2 < order : blk_idx4(bx, by) < order;
}

// The samples are filled in whether or not they are available; the three flags say which of them
// may be used. The corner is kept once, at p_top[0], and both accessors reach it with index -1.
struct Ref {
  int n;          // 4 or 8
  int p_top[17];  // p[x, -1], x = -1 .. 2n - 1 at index x + 1
  int p_left[9];  // p[-1, y], y = 0 .. n - 1
  bool left, top, corner;
  int top_at(int x) const { return p_top[x + 1]; }
  int left_at(int y) const { return y < 0 ? p_top[0] : p_left[y]; }
};

// The standard's directional and DC rules on p (the 8x8 caller passes
// the filtered samples), sample (x, y).
int predict(const Ref& r, int mode, int x, int y) {
  const int n = r.n, last = 2 * n - 1;
  // A negative py selects the top row, where px = -1 is the corner; otherwise px is ignored.
  // Left-column formulas may therefore run up to row -1 and still get the corner.
  auto P = [&](int px, int py) { return py < 0 ? r.top_at(px) : r.left_at(py); };
  switch (mode) {
    case 0:
      return P(x, -1);
    case 1:
      return P(-1, y);
    case 2: {
      int st = 0, sl = 0;
      for (int i = 0; i < n; ++i) st += P(i, -1), sl += P(-1, i);
      // The shift is log2(2n), for the mean of both edges. With one edge, shift and rounding drop
      // by one step: for n = 4 that is (sum + 4) >> 3 against (sum + 2) >> 2.
      const int sh = n == 4 ? 3 : 4;
      if (r.left && r.top) return (st + sl + (1 << (sh - 1))) >> sh;
      if (r.left) return (sl + (1 << (sh - 2))) >> (sh - 1);
      if (r.top) return (st + (1 << (sh - 2))) >> (sh - 1);
      // With neither edge the result is mid-grey, matching the luma_mid that SetUp gives the
      // encoder.
      return 128;
    }
    case 3:
      // The bottom right sample would need p[2n, -1], one past the row, so the last sample takes
      // that weight too: for n = 4 it is (p[6, -1] + 3 * p[7, -1] + 2) >> 2.
      if (x == n - 1 && y == n - 1) return (P(last - 1, -1) + 3 * P(last, -1) + 2) >> 2;
      return (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
    case 4:
      // Only x - y matters, so each down-right diagonal has one value. The branches take it from
      // the top row, the left column, or both around the corner when x == y.
      if (x > y) return (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
      if (x < y) return (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
      return (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
    case 5: {
      // z selects the rule: even values average two top samples, odd ones filter three, -1 goes
      // round the corner and lower values run down the left column.
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
      if (z >= 0)
        return (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >>
               2;
      if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
      // One formula serves both sizes, since in a 4x4 block z falls below -1 only at x = 0. At (0,
      // 2) it reads left rows 1 and 0 and then the corner.
      return (P(-1, y - 2 * x - 1) + 2 * P(-1, y - 2 * x - 2) + P(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
      // Mode 5 with x and y, and so the top row and left column, exchanged.
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
      if (z >= 0)
        return (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >>
               2;
      if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
      return (P(x - 2 * y - 1, -1) + 2 * P(x - 2 * y - 2, -1) + P(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:
      // Even rows average two samples and odd rows filter three, moving one sample right every two
      // rows. The furthest index is 12 for n = 8 and 6 for n = 4, inside the row.
      if (y % 2 == 0) return (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
      // lim is the z at which the three-sample filter would pass the end of the left column: 5 for
      // n = 4, 13 for n = 8. There the last sample is weighted three times, and beyond it is
      // simply repeated.
      const int z = x + 2 * y, lim = 2 * n - 3;
      if (z > lim) return P(-1, n - 1);
      if (z == lim) return (P(-1, n - 2) + 3 * P(-1, n - 1) + 2) >> 2;
      if (z % 2 == 0) return (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
      return (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
    }
  }
}

// The 8x8 reference filtering.
Ref filtered(const Ref& r, bool top_right) {
  (void)top_right;
  // Results go into a copy while T, L and Q read the unfiltered r, so no filtered sample feeds
  // into the next one. Edges that are not available keep their raw values.
  Ref f = r;
  auto T = [&](int x) { return r.top_at(x); };
  auto L = [&](int y) { return r.p_left[y]; };
  const int Q = r.top_at(-1);
  if (r.top) {
    // Without the corner, the first sample takes the corner's weight as well: 3 + 1 in place of 1
    // + 2 + 1. The far end at x = 15 is handled in the same way.
    f.p_top[1] = r.corner ? (Q + 2 * T(0) + T(1) + 2) >> 2 : (3 * T(0) + T(1) + 2) >> 2;
    for (int x = 1; x < 15; ++x) f.p_top[x + 1] = (T(x - 1) + 2 * T(x) + T(x + 1) + 2) >> 2;
    f.p_top[16] = (T(14) + 3 * T(15) + 2) >> 2;
  }
  // The corner is filtered with whichever of its two neighbours is available; with neither it
  // stays as copied.
  if (r.corner) {
    if (r.top && r.left)
      f.p_top[0] = (T(0) + 2 * Q + L(0) + 2) >> 2;
    else if (r.top)
      f.p_top[0] = (3 * Q + T(0) + 2) >> 2;
    else if (r.left)
      f.p_top[0] = (3 * Q + L(0) + 2) >> 2;
  }
  if (r.left) {
    f.p_left[0] = r.corner ? (Q + 2 * L(0) + L(1) + 2) >> 2 : (3 * L(0) + L(1) + 2) >> 2;
    for (int y = 1; y < 7; ++y) f.p_left[y] = (L(y - 1) + 2 * L(y) + L(y + 1) + 2) >> 2;
    f.p_left[7] = (L(6) + 3 * L(7) + 2) >> 2;
  }
  return f;
}

// The picture is three by three macroblocks with mb at the centre one, so neighbour reads on every
// side stay inside pic. The fixed seed makes each run repeat the same trials.
struct AvceIntraBlocks : testing::Test {
  std::mt19937 rng{17};
  std::unique_ptr<avce_picture_encoder> pe{new avce_picture_encoder()};
  uint8_t pic[48 * 48];
  const int stride = 48;
  uint8_t* mb = pic + 16 * 48 + 16;
  void SetUp() override { pe->luma_mid = 128; }
  void randomise() {
    // Three kinds of content: full-range noise, only 0 and 255 to stress rounding and range, and
    // nearly flat values from 100 to 107.
    const int style = rng() % 3;
    for (uint8_t& v : pic)
      v = uint8_t(style == 0 ? rng() : style == 1 ? (rng() & 1) * 255 : 100 + rng() % 8);
  }
  Flags random_flags() {
    return {bool(rng() & 1), bool(rng() & 1), bool(rng() & 1), bool(rng() & 1), bool(rng() & 1)};
  }
  // The neighbours of block (x, y) of size n with the standard's rules for
  // unavailable samples.
  Ref neighbours(const Flags& f, int bx, int by, int n, int order) {
    Ref r{};
    r.n = n;
    const int x0 = 4 * bx, y0 = 4 * by;
    auto av = [&](int xs, int ys) { return sample_available(f, xs, ys, n == 8, order); };
    r.left = av(x0 - 1, y0) && av(x0 - 1, y0 + n - 1);
    r.top = av(x0, y0 - 1);
    r.corner = av(x0 - 1, y0 - 1);
    bool tr = av(x0 + n, y0 - 1);
    for (int y = 0; y < n; ++y) r.p_left[y] = mb[(y0 + y) * stride + x0 - 1];
    for (int x = -1; x < 2 * n; ++x) r.p_top[x + 1] = mb[(y0 - 1) * stride + x0 + x];
    // A missing top right is replaced by the last top sample, p[n - 1, -1], stored at index n.
    // This is why modes 3 and 7 need only the top to be allowed.
    if (r.top && !tr)
      for (int x = n; x < 2 * n; ++x) r.p_top[x + 1] = r.p_top[n];
    return r;
  }
};

// Each trial compares the all-modes call with predict for all sixteen blocks, then the single-mode
// call with the all-modes output.
TEST_F(AvceIntraBlocks, FourByFourPredictionsFollowTheStandard) {
  alignas(16) uint8_t out[9 * 64];
  for (int trial = 0; trial < 300; ++trial) {
    randomise();
    const Flags f = random_flags();
    set_avail(pe.get(), f);
    // Random modes from -1 to 8, where a negative entry stands for a neighbour without a usable
    // mode.
    for (int e = 0; e < 30; ++e) pe->mb.intra4x4_mode_cache[e] = int8_t(int(rng() % 10) - 1);
    for (int by = 0; by < 4; ++by)
      for (int bx = 0; bx < 4; ++bx) {
        const Ref r = neighbours(f, bx, by, 4, blk_idx4(bx, by));
        uint8_t allowed[9];
        const int pm = intra_pred_4x4_all(pe.get(), out, allowed, mb, stride, bx, by);
        // The cache has six entries to a row, with the left entry just before the block's own and
        // the top one a row earlier: block (1, 2) reads 19 and 14. A negative one makes the
        // predicted mode 2 (DC), otherwise the smaller wins.
        const int a = pe->mb.intra4x4_mode_cache[6 + 6 * by + bx];
        const int b = pe->mb.intra4x4_mode_cache[1 + 6 * by + bx];
        ASSERT_EQ(a < 0 || b < 0 ? 2 : std::min(a, b), pm);
        const bool all = r.left && r.top && r.corner;
        // By mode number: DC is possible with any neighbours, the three modes that cross the
        // corner need every edge, and the rest need one edge. A mode that is not allowed has no
        // defined output and is skipped below.
        const uint8_t want[9] = {r.top, r.left, 1, r.top, all, all, all, r.top, r.left};
        for (int m = 0; m < 9; ++m) {
          ASSERT_EQ(want[m], allowed[m]) << "mode " << m << " block " << bx << "," << by;
          if (!want[m]) continue;
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
              ASSERT_EQ(predict(r, m, x, y), out[64 * m + 16 * y + x])
                  << "mode " << m << " block " << bx << "," << by << " at " << x << "," << y;
          alignas(16) uint8_t one[64];
          intra_pred_4x4(pe.get(), one, m, mb, stride, bx, by);
          for (int y = 0; y < 4; ++y)
            ASSERT_EQ(0, std::memcmp(one + 16 * y, out + 64 * m + 16 * y, 4));
        }
      }
  }
}

// The same checks as for 4x4, but predict is given the filtered neighbours, and each mode takes
// 128 bytes of out: eight rows, 16 bytes apart.
TEST_F(AvceIntraBlocks, EightByEightPredictionsFollowTheStandard) {
  alignas(16) uint8_t out[9 * 128];
  for (int trial = 0; trial < 300; ++trial) {
    randomise();
    const Flags f = random_flags();
    set_avail(pe.get(), f);
    for (int e = 0; e < 30; ++e) pe->mb.intra4x4_mode_cache[e] = int8_t(int(rng() % 10) - 1);
    for (int q = 0; q < 4; ++q) {
      // q is the quadrant's coding index and the position is in 4x4 blocks, so q = 3 is at (2, 2).
      const int bx = 2 * (q & 1), by = q & 2;
      const Ref raw = neighbours(f, bx, by, 8, q);
      const Ref r = filtered(raw, true);
      uint8_t allowed[9];
      const int pm = intra_pred_8x8_all(pe.get(), out, allowed, mb, stride, bx, by);
      const int a = pe->mb.intra4x4_mode_cache[6 + 6 * by + bx];
      const int b = pe->mb.intra4x4_mode_cache[1 + 6 * by + bx];
      ASSERT_EQ(a < 0 || b < 0 ? 2 : std::min(a, b), pm);
      const bool all = r.left && r.top && r.corner;
      const uint8_t want[9] = {r.top, r.left, 1, r.top, all, all, all, r.top, r.left};
      for (int m = 0; m < 9; ++m) {
        ASSERT_EQ(want[m], allowed[m]) << "mode " << m << " block " << q;
        if (!want[m]) continue;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            ASSERT_EQ(predict(r, m, x, y), out[128 * m + 16 * y + x])
                << "mode " << m << " block " << q << " at " << x << "," << y << " flags "
                << f.left_upper << f.left_lower << f.top << f.top_right << f.top_left;
        // The single-mode 8x8 call leaves its result in pe->pred_y rather than in a buffer of the
        // caller.
        intra_pred_8x8(pe.get(), m, mb, stride, bx, by);
        for (int y = 0; y < 8; ++y)
          ASSERT_EQ(0, std::memcmp(pe->pred_y + 16 * y, out + 128 * m + 16 * y, 8));
      }
    }
  }
}

// Fixed cases with known answers. The first has no neighbours at all: only DC is allowed, and its
// samples, at offset 2 * 64 of out, are the mid value.
TEST_F(AvceIntraBlocks, EdgeCases) {
  randomise();
  alignas(16) uint8_t out[9 * 128];
  uint8_t allowed[9];
  set_avail(pe.get(), {false, false, false, false, false});
  for (int e = 0; e < 30; ++e) pe->mb.intra4x4_mode_cache[e] = -1;
  EXPECT_EQ(2, intra_pred_4x4_all(pe.get(), out, allowed, mb, stride, 0, 0));
  const uint8_t only_dc[9] = {0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(only_dc, allowed, 9));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(128, out[128 + 16 * y + x]);
  // Block 3 never reads the samples right of its top row, even with every
  // neighbour present.
  set_avail(pe.get(), {true, true, true, true, true});
  intra_pred_4x4_all(pe.get(), out, allowed, mb, stride, 1, 1);
  uint8_t keep[9 * 64];
  std::memcpy(keep, out, sizeof(keep));
  // An exclusive or with a nonzero constant changes every one of these samples, so a kernel that
  // read them would be likely to give a different result.
  for (int x = 8; x < 12; ++x) mb[3 * stride + x] ^= 0x55;
  intra_pred_4x4_all(pe.get(), out, allowed, mb, stride, 1, 1);
  EXPECT_EQ(0, std::memcmp(keep, out, sizeof(keep)));
  // An 8x8 block at the left picture edge with the top: the first filtered
  // top sample is (3 p[0, -1] + p[1, -1] + 2) >> 2.
  set_avail(pe.get(), {false, false, true, true, false});
  intra_pred_8x8_all(pe.get(), out, allowed, mb, stride, 0, 0);
  // out[0] is the top left sample of mode 0, which copies the filtered p[0, -1] straight down.
  EXPECT_EQ((3 * mb[-stride] + mb[1 - stride] + 2) >> 2, out[0]);
}

// The one-call choice of a single block: the mode and predicted mode the
// measured SADs and intra_cheapest_mode give, and an edge that builds that
// mode's prediction, over penalties up to the members' limit.
TEST_F(AvceIntraBlocks, SingleBlockChoiceEqualsTheMeasuredModes) {
  alignas(16) uint8_t src[16 * 16], want[9 * 128], got[128];
  const avce_intra_kernels& k = avce_rt().intra;
  for (int trial = 0; trial < 200; ++trial) {
    randomise();
    // The source is the picture plus 0 to 4 of noise, so the SADs are small and close together;
    // sums above 255 wrap round.
    for (int i = 0; i < 256; ++i) src[i] = uint8_t(mb[(i >> 4) * stride + (i & 15)] + rng() % 5);
    set_avail(pe.get(), random_flags());
    for (int e = 0; e < 30; ++e) pe->mb.intra4x4_mode_cache[e] = int8_t(int(rng() % 10) - 1);
    // No penalty, a moderate one, and one in the top 4000 values below the limit, which is itself
    // excluded.
    const int penalties[3] = {0, int(rng() % 400),
                              avce_intra_best_penalty_limit - 1 - int(rng() % 4000)};
    for (const int penalty : penalties)
      for (int n = 4; n <= 8; n += 4)
        for (int by = 0; by < 4; by += n / 4)
          for (int bx = 0; bx < 4; bx += n / 4) {
            // Four rows of 16 bytes make 64, so this is the block's first sample in src.
            const uint8_t* s = src + 64 * by + 4 * bx;
            // predicted starts at a value that is no mode, so a call that fails to set it is
            // caught.
            int32_t sad[9], cost, predicted = -5;
            uint8_t allowed[9];
            intra_block_edge edge;
            const int pm = n == 4
                               ? intra_sad_4x4_all(pe.get(), s, sad, allowed, mb, stride, bx, by)
                               : intra_sad_8x8_all(pe.get(), s, sad, allowed, mb, stride, bx, by);
            // The expected choice takes the long way: the SAD of every mode is measured first and
            // the cheapest is picked with the penalty applied.
            const int mode = intra_cheapest_mode(sad, allowed, pm, penalty, &cost);
            const int chosen =
                n == 4
                    ? intra_choose_4x4(pe.get(), &edge, &predicted, s, mb, stride, bx, by, penalty)
                    : intra_choose_8x8(pe.get(), &edge, &predicted, s, mb, stride, bx, by, penalty);
            ASSERT_EQ(mode, chosen)
                << n << "x" << n << " block " << bx << "," << by << " penalty " << penalty;
            ASSERT_EQ(pm, predicted);
            if (n == 4) {
              intra_pred_4x4(pe.get(), want, mode, mb, stride, bx, by);
              // Building from the edge returned by the choice must give the same samples as
              // predicting the mode afresh from the picture.
              k.build4x4(got, edge.e, edge.dc, mode);
            } else {
              intra_pred_8x8(pe.get(), mode, mb, stride, bx, by);
              std::memcpy(want, pe->pred_y, 128);
              k.build8x8(got, edge.e, edge.dc, mode);
            }
            // Only the first n bytes of each 16-byte row belong to the block, so the rest are not
            // compared.
            for (int y = 0; y < n; ++y) ASSERT_EQ(0, std::memcmp(want + 16 * y, got + 16 * y, n));
          }
  }
}

}  // namespace
