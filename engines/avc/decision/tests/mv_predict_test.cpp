// Vector predictors and the P_Skip vector against a test-side prediction
// that takes its neighbours from the neighbour model and the partitions
// already coded, for every partition shape and position and both lists.
#include "decision/mv_predict.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "decision/neighbours.h"
#include "decision/tests/neighbour_model.h"

namespace {

using avce_test::NbBlock;
using avce_test::NeighbourModel;

// A partition in units of 4x4 blocks, relative to the macroblock: the right 8x16 half is {2, 0, 2,
// 4}.
struct Part {
  int x, y, w, h;
};

// A reference of -1 does not mean a missing neighbour: an intra block, or one not using this list,
// has ref -1 with avail true. That difference decides whether D replaces C.
struct Motion {
  int ref = -1, x = 0, y = 0;
  bool avail = false;
};

// Blocks are in raster order, index 4 * y + x. One coded flag serves both lists, so it may be set
// once both have their motion.
struct Own {
  Motion blk[2][16];
  bool coded[16] = {};
};

// Takes a luma sample relative to the macroblock's corner. Inside the macroblock, a block not yet
// coded counts as unavailable; outside, the model answers, already converted between frame and
// field units.
Motion neighbour(const NeighbourModel& m, const Own& own, int list, int xn, int yn) {
  Motion out;
  if (xn >= 0 && xn < 16 && yn >= 0 && yn < 16) {
    const int b = 4 * (yn / 4) + xn / 4;
    if (!own.coded[b]) return out;
    out = own.blk[list][b];
    out.avail = true;
    return out;
  }
  const NbBlock n = m.locate(xn, yn, false);
  if (n.addr < 0) return out;
  m.motion(n, list, &out.ref, &out.x, &out.y);
  out.avail = true;
  return out;
}

// The clamp form of a median: for 3, 9, 5 it takes max(3, min(9, 5)) = 5.
int median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Expected predictor for reference r: A, B and C are looked up, then the directional rules for
// 16x8 and 8x16, the single-match rule and the median are tried in that order.
uint32_t expected(const NeighbourModel& m, const Own& own, int list, int r, const Part& p) {
  Motion a = neighbour(m, own, list, 4 * p.x - 1, 4 * p.y);
  Motion b = neighbour(m, own, list, 4 * p.x, 4 * p.y - 1);
  Motion c = neighbour(m, own, list, 4 * (p.x + p.w), 4 * p.y - 1);
  if (!c.avail) c = neighbour(m, own, list, 4 * p.x - 1, 4 * p.y - 1);
  if (p.w == 4 && p.h == 2) {
    if (p.y == 0 && b.ref == r) return avce_mv_pack(b.x, b.y);
    if (p.y == 2 && a.ref == r) return avce_mv_pack(a.x, a.y);
  }
  if (p.w == 2 && p.h == 4) {
    if (p.x == 0 && a.ref == r) return avce_mv_pack(a.x, a.y);
    if (p.x == 2 && c.ref == r) return avce_mv_pack(c.x, c.y);
  }
  // With A alone present, its copies give three matches or none, so the median returns A's vector
  // whatever r is.
  if (!b.avail && !c.avail && a.avail) b = c = a;
  // References 1, 0, 1 with r = 0 give n = 1 and B's vector; zero, two or three matches go on to
  // the median.
  const int n = (a.ref == r) + (b.ref == r) + (c.ref == r);
  if (n == 1) {
    const Motion& s = a.ref == r ? a : b.ref == r ? b : c;
    return avce_mv_pack(s.x, s.y);
  }
  return avce_mv_pack(median(a.x, b.x, c.x), median(a.y, b.y, c.y));
}

// Returns the partitions in coding order, on which the availability of later ones depends. sub is
// read for kind 3 alone, one shape per 8x8 quadrant: 0 is 8x8, 1 is 8x4, 2 is 4x8, 3 is 4x4.
std::vector<Part> partitions(int kind, const int sub[4]) {
  switch (kind) {
    case 0:
      return {{0, 0, 4, 4}};
    case 1:
      return {{0, 0, 4, 2}, {0, 2, 4, 2}};
    case 2:
      return {{0, 0, 2, 4}, {2, 0, 2, 4}};
    default:
      break;
  }
  std::vector<Part> out;
  for (int q = 0; q < 4; ++q) {
    const int x0 = 2 * (q & 1), y0 = q & 2;
    const int w = sub[q] == 0 || sub[q] == 1 ? 2 : 1, h = sub[q] == 0 || sub[q] == 2 ? 2 : 1;
    for (int y = 0; y < 2; y += h)
      for (int x = 0; x < 2; x += w) out.push_back({x0 + x, y0 + y, w, h});
  }
  return out;
}

// Each partition is predicted before its own motion is stored, then given random motion that later
// partitions of the same kind see as a neighbour.
void check_macroblock(NeighbourModel& m, std::mt19937& rng) {
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  avce_picture_encoder* pe = m.pe();
  md_load_neighbours(pe, 2);
  for (int kind = 0; kind < 4; ++kind) {
    int sub[4];
    for (int& s : sub) s = rnd(0, 3);
    Own own;
    md_load_neighbours(pe, 2);
    for (const Part& p : partitions(kind, sub)) {
      for (int list = 0; list < 2; ++list)
        for (int r = 0; r < 3; ++r) {
          ASSERT_EQ(expected(m, own, list, r, p), mvp_predict(pe, r, list, p.x, p.y, p.w, p.h))
              << "partition " << p.x << "," << p.y << " " << p.w << "x" << p.h << " list " << list
              << " ref " << r;
          if (kind == 0) {
            ASSERT_EQ(expected(m, own, list, r, p), mvp_predict_16x16(pe, r, list));
          }
        }
      for (int list = 0; list < 2; ++list) {
        Motion mo;
        mo.ref = rnd(-1, 2);
        if (mo.ref >= 0) mo.x = rnd(-99, 99), mo.y = rnd(-99, 99);
        for (int y = p.y; y < p.y + p.h; ++y)
          for (int x = p.x; x < p.x + p.w; ++x) {
            own.blk[list][4 * y + x] = mo;
            // The cache is six entries wide with a row above and a column to the left, so block
            // (2, 1) is at 7 + 6 + 2 = 15.
            const int e = 7 + 6 * y + x;
            pe->mb.ref_idx_cache[list][e] = int8_t(mo.ref);
            pe->mb.mv_cache[list][e][0] = int16_t(mo.x);
            pe->mb.mv_cache[list][e][1] = int16_t(mo.y);
          }
      }
      for (int y = p.y; y < p.y + p.h; ++y)
        for (int x = p.x; x < p.x + p.w; ++x) own.coded[4 * y + x] = true;
    }
  }
  // P_Skip, from freshly loaded caches.
  md_load_neighbours(pe, 1);
  Own none;
  const NbBlock a = m.locate(-1, 0, false), b = m.locate(0, -1, false);
  uint32_t want = 0;
  if (a.addr >= 0 && b.addr >= 0) {
    // The zero test uses converted vectors: for a field macroblock, a frame neighbour with
    // reference 0 and vector (0, 1) becomes (0, 0) and makes the skip vector zero.
    const Motion ma = neighbour(m, none, 0, -1, 0), mb = neighbour(m, none, 0, 0, -1);
    const bool zero_a = ma.ref == 0 && ma.x == 0 && ma.y == 0;
    const bool zero_b = mb.ref == 0 && mb.x == 0 && mb.y == 0;
    if (!zero_a && !zero_b) want = expected(m, none, 0, 0, {0, 0, 4, 4});
  }
  ASSERT_EQ(want, mvp_p_skip(pe));
}

TEST(AvceMvPredict, PredictorsFollowTheStandardsRules) {
  std::mt19937 rng(41);
  // Frames, top and bottom field pictures, MBAFF frames.
  for (int shape = 0; shape < 4; ++shape)
    for (int trial = 0; trial < 40; ++trial) {
      const int mbaff = shape == 3;
      NeighbourModel m(3, 4, mbaff, 1, rng);
      // Must be set before prepare(), which copies it to the picture encoder.
      m.structure = mbaff ? 0 : shape;
      m.randomise(trial & 1, false, false);
      // Some zero vectors of reference 0, for the P_Skip rule.
      for (int i = 0; i < m.stride * 16; ++i)
        if (rng() % 5 == 0) m.ref[0][i] = 0, m.mv[0][i][0] = m.mv[0][i][1] = 0;
      for (int addr = 0; addr < 12; ++addr) {
        SCOPED_TRACE(testing::Message() << "mbaff " << mbaff << " structure " << m.structure
                                        << " trial " << trial << " mb " << addr);
        m.prepare(addr);
        check_macroblock(m, rng);
        // An ASSERT in the helper returns from the helper alone, so the loops have to stop here.
        if (HasFailure()) return;
      }
    }
}

// The hand-made cases: 2 x 2 macroblocks, all inter.
struct AvceMvPredictCases : testing::Test {
  std::mt19937 rng{8};
  NeighbourModel m{2, 2, false, 1, rng};
  void SetUp() override {
    m.randomise(false, false, false);
    for (auto& r : m.mbs) r.mb_type = 0x04, r.slice_num = 0;
  }
  void set_block(int col, int row, int ref, int x, int y) {
    const int i = row * m.stride + col;
    m.ref[0][i] = int8_t(ref), m.mv[0][i][0] = int16_t(x), m.mv[0][i][1] = int16_t(y);
  }
};

TEST_F(AvceMvPredictCases, FirstMacroblockPredictsZero) {
  m.prepare(0);
  md_load_neighbours(m.pe(), 1);
  EXPECT_EQ(0u, mvp_predict_16x16(m.pe(), 0, 0));
  EXPECT_EQ(0u, mvp_predict(m.pe(), 1, 0, 2, 0, 2, 4));
  EXPECT_EQ(0u, mvp_p_skip(m.pe()));
}

TEST_F(AvceMvPredictCases, LeftOnlyGivesTheLeftVector) {
  set_block(3, 0, 2, 17, -5);
  m.prepare(1);
  md_load_neighbours(m.pe(), 1);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(avce_mv_pack(17, -5), mvp_predict_16x16(m.pe(), r, 0));
}

TEST_F(AvceMvPredictCases, LowerSixteenByEightTakesTheAboveLeftInTheLeftMacroblock) {
  m.prepare(3);  // bottom right
  md_load_neighbours(m.pe(), 1);
  avce_macroblock& mb = m.pe()->mb;
  // Left neighbour of row 2 uses reference 1; above-left (left MB, row 1) reference 0.
  mb.ref_idx_cache[0][18] = 1;
  // C at block column 4 is unavailable, so D steps in, and with A on reference 1 and B on 2 it is
  // the single match for reference 0.
  mb.left_d_ref[0][2] = 0, mb.left_d_mv[0][2][0] = 40, mb.left_d_mv[0][2][1] = 4;
  for (int e : {13, 14, 15, 16}) mb.ref_idx_cache[0][e] = 2;  // the upper 16x8's lower row
  mb.mv_cache[0][13][0] = 9;
  EXPECT_EQ(avce_mv_pack(40, 4), mvp_predict(m.pe(), 0, 0, 0, 2, 4, 2));
}

TEST_F(AvceMvPredictCases, EightByFourAtRowOneUsesTheLeftMacroblocksRowZero) {
  set_block(3 + 4, 3, 5, 1, 1);  // keep the top neighbour out of the way
  set_block(3, 4, 0, -12, 8);    // left macroblock, block row 0
  m.prepare(3);
  md_load_neighbours(m.pe(), 1);
  avce_macroblock& mb = m.pe()->mb;
  EXPECT_EQ(0, mb.left_d_ref[0][1]);
  // A and B get reference 3 and C, in the next quadrant, is not yet coded, so D from left_d entry
  // 1 is the single match.
  mb.ref_idx_cache[0][7] = mb.ref_idx_cache[0][8] = 3;
  mb.ref_idx_cache[0][12] = 3;
  EXPECT_EQ(avce_mv_pack(-12, 8), mvp_predict(m.pe(), 0, 0, 0, 1, 2, 1));
}

TEST_F(AvceMvPredictCases, PSkipBesideAZeroVectorOfReferenceZero) {
  set_block(3, 4, 0, 0, 0);    // left: reference 0, zero vector
  set_block(4, 3, 0, 30, 30);  // top
  set_block(5, 3, 0, 30, 30);
  set_block(6, 3, 0, 30, 30);
  set_block(7, 3, 0, 30, 30);
  set_block(3, 3, 0, 30, 30);  // top-left
  m.prepare(3);
  md_load_neighbours(m.pe(), 1);
  // A is (0, 0), B and the D that replaces C are (30, 30): the median is (30, 30), so the zero
  // below comes from the skip rule.
  EXPECT_EQ(avce_mv_pack(30, 30), mvp_predict_16x16(m.pe(), 0, 0));
  EXPECT_EQ(0u, mvp_p_skip(m.pe()));
}

}  // namespace
