// The motion search: coarse stages on the search pictures, the likely
// vector limits, local-mean removal and the brightness-tolerant search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "enc_util.h"
#include "mve_motion.h"
#include "mve_routines.h"
#include "mve_search.h"
#include "stream_util.h"
#include "video/common/pixel.h"

namespace {

using namespace mvetest;

// Mean PSNR of the decoded luma of a fast pan against its source, coded
// with the given preset row.
double pan_psnr(const mve_preset& row, int dx, int dy, std::vector<int>* types = nullptr,
                bool fields = false) {
  constexpr int kW = 352, kH = 288, kCount = 13;
  Source src;
  src.next = [=](int n, Picture* p) { return n < kCount && synthetic(kW, kH, 1, n, p, dx, dy); };
  mve_params p = base_params(kW, kH, 4000000, 3, 13, 3);
  mve_preset r = row;
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, !fields);
  m2.structure_mode = fields ? 1 : 0;
  m2.next = reinterpret_cast<ext_node*>(&r);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src);
  EXPECT_EQ(run.error, 0);
  mvdtest::decoded d = mvdtest::decode(run.stream);
  if (types) *types = d.types;
  if (d.pictures.size() != size_t(kCount)) return 0;
  double sum = 0;
  for (int i = 0; i < kCount; ++i) {
    Picture s;
    synthetic(kW, kH, 1, i, &s, dx, dy);
    sum += mvdtest::psnr(s.y.data(), d.pictures[size_t(i)].data(), s.y.size());
  }
  return sum / kCount;
}

// A pan of 20 samples a picture (60 between anchors) lies far outside the
// predictors; without starting vectors from earlier pictures only the
// coarse stages find it.
TEST(MveSearch, CoarseStagesFindALargePan) {
  struct Case {
    int row;  // quarter and half stages (1) or the half stage alone (8)
    int dx, dy;
    bool fields;  // field pictures: the stages run on the half- and quarter-size fields
  };
  for (const Case c : {Case{1, 20, 4, false}, Case{8, 20, 4, false}, Case{1, -18, -6, false},
                       Case{1, 20, 4, true}}) {
    mve_preset with = mve_builtin_presets[c.row];
    with.option_bits |= mve_opt_no_temporal;
    mve_preset without = with;
    without.half_radius = without.full_radius = 0;
    const double a = pan_psnr(with, c.dx, c.dy, nullptr, c.fields);
    const double b = pan_psnr(without, c.dx, c.dy, nullptr, c.fields);
    EXPECT_GT(a, b + 1.5) << a << " " << b << (c.fields ? " fields" : "") << " row " << c.row
                          << " pan " << c.dx << "," << c.dy;
  }
}

// A 16-byte aligned plane of bytes.
struct Plane {
  std::vector<uint8_t> mem;
  uint8_t* p;
  explicit Plane(size_t n) : mem(n + 16, 0) {
    p = mem.data() + ((16 - (reinterpret_cast<uintptr_t>(mem.data()) & 15)) & 15);
  }
};

// Each field of a frame moves on its own, by 40 and 36 samples across and
// 4 field lines down: the coarse stages on the half- and quarter-size
// fields find every 16x8 field block's vector exactly, which a refinement
// around the predictor alone never reaches.
TEST(MveSearch, CoarseStagesFindAFieldBlockMotion) {
  constexpr int kW = 256, kH = 128, kFieldH = kH / 2;
  const int hs = (kW / 2 + 15) / 16 * 16, qs = (hs / 2 + 15) / 16 * 16;
  const int shift[2][2] = {{-40, -4}, {36, 4}};  // per field: across, down (field lines)
  const std::vector<uint8_t> tex[2] = {texture(kW, kFieldH, 3), texture(kW, kFieldH, 4)};
  Plane ref(size_t(kW) * kH), cur(size_t(kW) * kH);
  for (int f = 0; f < 2; ++f)
    for (int y = 0; y < kFieldH; ++y)
      for (int x = 0; x < kW; ++x) {
        ref.p[(2 * y + f) * kW + x] = tex[f][size_t(y * kW + x)];
        const int sx = std::clamp(x + shift[f][0], 0, kW - 1);
        const int sy = std::clamp(y + shift[f][1], 0, kFieldH - 1);
        cur.p[(2 * y + f) * kW + x] = tex[f][size_t(sy * kW + sx)];
      }
  const mve_routines& rt = mve_rt();
  Plane ref_half(size_t(hs) * kH), cur_half(size_t(hs) * kH);
  Plane ref_quarter(size_t(qs) * kH / 2), cur_quarter(size_t(qs) * kH / 2);
  rt.decimate_half(ref.p, kW, ref_half.p, hs, kH / 4);
  rt.decimate_half(cur.p, kW, cur_half.p, hs, kH / 4);
  rt.decimate_quarter(ref_half.p, hs, ref_quarter.p, qs, kH / 8);
  rt.decimate_quarter(cur_half.p, hs, cur_quarter.p, qs, kH / 8);
  struct Case {
    int half_radius;  // 0: the half-size stage alone, else quarter then half
  };
  for (const Case c : {Case{2}, Case{0}})
    for (int f = 0; f < 2; ++f) {
      mve::CoarseChain chain;
      chain.cur_half = cur_half.p + (1 + 2 * f) * hs;
      chain.cur_quarter = cur_quarter.p + (1 + 2 * f) * qs;
      chain.hpitch = 4 * hs;
      chain.qpitch = 4 * qs;
      chain.hw = kW / 2;
      chain.hh = kH / 4;
      chain.qw = kW / 4;
      chain.qh = kH / 8;
      chain.nsteps = 1;
      chain.steps[0] =
          mve::CoarseStep{ref_half.p + (1 + 2 * f) * hs, ref_quarter.p + (1 + 2 * f) * qs,
                          mve::Range{-96, 96, -16, 16}};
      const mve::SearchPlane sp{ref.p + f * kW, cur.p + f * kW, 2 * kW, kW, kFieldH, 64, 32, 8};
      mve::SearchOpts o;
      o.half_radius = c.half_radius;
      o.full_radius = 2;
      o.chain = &chain;
      const mve::Vector zero{};
      int found = 0, found_alone = 0, blocks = 0;
      for (int by = 8; by + 8 <= kFieldH - 8; by += 8)
        for (int bx = 48; bx + 16 <= kW - 48; bx += 16) {
          ++blocks;
          o.chain = &chain;
          const mve::Vector v = mve::search_block(sp, bx, by, &zero, nullptr, 0, o);
          found += v.x == 2 * shift[f][0] && v.y == 2 * shift[f][1] && v.sad == 0;
          o.chain = nullptr;
          const mve::Vector alone = mve::search_block(sp, bx, by, &zero, nullptr, 0, o);
          found_alone += alone.x == 2 * shift[f][0] && alone.y == 2 * shift[f][1];
        }
      EXPECT_EQ(found, blocks) << "field " << f << " half radius " << c.half_radius;
      EXPECT_EQ(found_alone, 0) << "field " << f;
    }
}

// A coarse stage's window holds the likely limits rounded outward to its
// resolution: motion 3 half-size samples (2 quarter-size) away, with limits
// of 9 half samples, is found at the edge of the window, which rounding
// the limits toward zero leaves out.
TEST(MveSearch, CoarseWindowsRoundTheLimitsOutward) {
  constexpr int kW = 256, kH = 128;
  const int hs = (kW / 2 + 15) / 16 * 16, qs = (hs / 2 + 15) / 16 * 16;
  const std::vector<uint8_t> tex = texture(kW, kH, 9);
  const mve_routines& rt = mve_rt();
  struct Case {
    int half_radius;  // 0: the half-size stage alone (4 half samples a position), else quarter (8)
    int dx;           // full samples
  };
  for (const Case c : {Case{0, 6}, Case{0, -6}, Case{1, 8}, Case{1, -8}}) {
    Plane ref(size_t(kW) * kH), cur(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        ref.p[y * kW + x] = tex[size_t(y * kW + x)];
        cur.p[y * kW + x] = tex[size_t(y * kW + std::clamp(x + c.dx, 0, kW - 1))];
      }
    Plane ref_half(size_t(hs) * kH), cur_half(size_t(hs) * kH);
    Plane ref_quarter(size_t(qs) * kH / 2), cur_quarter(size_t(qs) * kH / 2);
    rt.decimate_half(ref.p, kW, ref_half.p, hs, kH / 4);
    rt.decimate_half(cur.p, kW, cur_half.p, hs, kH / 4);
    rt.decimate_quarter(ref_half.p, hs, ref_quarter.p, qs, kH / 8);
    rt.decimate_quarter(cur_half.p, hs, cur_quarter.p, qs, kH / 8);
    mve::CoarseChain chain;
    chain.cur_half = cur_half.p;
    chain.cur_quarter = cur_quarter.p;
    chain.hpitch = 2 * hs;
    chain.qpitch = 2 * qs;
    chain.hw = kW / 2;
    chain.hh = kH / 2;
    chain.qw = kW / 4;
    chain.qh = kH / 4;
    chain.nsteps = 1;
    const int lim = 2 * std::abs(c.dx) - 3;  // half samples
    chain.steps[0] = mve::CoarseStep{ref_half.p, ref_quarter.p,
                                     mve::Range{c.dx < 0 ? -lim : 0, c.dx > 0 ? lim : 0, 0, 0}};
    const mve::SearchPlane sp{ref.p, cur.p, kW, kW, kH, 32, 32};
    mve::SearchOpts o;
    o.halfpel = false;
    o.half_radius = c.half_radius;
    o.full_radius = 1;
    o.chain = &chain;
    const mve::Vector zero{};
    int found = 0, blocks = 0;
    for (int by = 32; by + 16 <= kH - 32; by += 16)
      for (int bx = 64; bx + 16 <= kW - 64; bx += 16) {
        ++blocks;
        const mve::Vector v = mve::search_block(sp, bx, by, &zero, nullptr, 0, o);
        found += v.x == 2 * c.dx && v.y == 0 && v.sad == 0;
      }
    EXPECT_EQ(found, blocks) << "half radius " << c.half_radius << " motion " << c.dx;
  }
}

// The scene-cut measure follows the motion too: a fast pan is one scene.
TEST(MveSearch, FastPanIsNoSceneCut) {
  std::vector<int> types;
  pan_psnr(mve_builtin_presets[1], 24, 6, &types);
  ASSERT_EQ(types.size(), 13u);
  EXPECT_EQ(std::count(types.begin(), types.end(), 1), 1);
}

TEST(MveSearch, LikelyVectorLimits) {
  struct Case {
    const char* name;
    mve::RangeRule rule;
    std::vector<int> values;  // one component, half-size samples
    int lo, hi;               // half samples at full size
  };
  const mve::RangeRule frame = mve::kPictureRange, field = mve::kSecondFieldRange;
  std::vector<int> mostly_still(200, 0);
  for (int k = 0; k < 6; ++k) mostly_still[size_t(k)] = 40;  // 3% fast blocks
  std::vector<int> spread(128);
  for (int k = 0; k < 128; ++k) spread[size_t(k)] = k - 64;  // -64 .. 63
  std::vector<int> some_fast(100, 0);
  for (int k = 0; k < 7; ++k) some_fast[size_t(k)] = 40;
  const Case cases[] = {
      // All blocks at 5 (20 half samples): the limits hold the motion and
      // widen it away from zero only.
      {"uniform", frame, std::vector<int>(100, 5), 18, 32},
      {"uniform negative", frame, std::vector<int>(100, -5), -32, -18},
      {"uniform, second field", field, std::vector<int>(100, 5), 18, 62},
      {"uniform negative, second field", field, std::vector<int>(100, -5), -62, -18},
      // A few fast blocks do not widen the limits.
      {"mostly still", frame, mostly_still, -2, 2},
      {"mostly still, second field", field, mostly_still, -2, 2},
      // Ranks 7..10 from each end: 54.5 and -55.5 half-size samples on average.
      {"spread", frame, spread, -335, 329},
      // Ranks 7..12: 53.5 and -54.5 on average, twice the margin.
      {"spread, second field", field, spread, -656, 644},
      // Ranks 6..8 (two of three fast) against 6..10 (two of five).
      {"some fast", frame, some_fast, -2, 162},
      {"some fast, second field", field, some_fast, -2, 194},
      {"one block", frame, std::vector<int>(1, 3), 10, 20},
  };
  for (const Case& c : cases) {
    const std::vector<int> zero(c.values.size(), 0);
    const mve::Range r =
        mve::range_from_vectors(c.values.data(), zero.data(), int(zero.size()), c.rule);
    EXPECT_EQ(r.lo_x, c.lo) << c.name;
    EXPECT_EQ(r.hi_x, c.hi) << c.name;
    EXPECT_EQ(r.lo_y, -2) << c.name;
    EXPECT_EQ(r.hi_y, 2) << c.name;
  }
}

// Local-mean removal against a direct sum over the box clipped to the
// plane, for planes smaller and larger than the primitives' strips.
// Without the later stages the search keeps the first vector with the
// smallest error over the zero vector, the predictor and the candidates in
// order, however often they repeat one another. One block is searched case
// after case with the same vectors against two references in turn (as a
// field picture's block is against its two fields): each search starts
// afresh, whatever the one before measured at the same positions.
TEST(MveSearch, RepeatedPredictorsAndCandidatesKeepTheFirstSmallest) {
  constexpr int kW = 96, kH = 80, bx = 48, by = 32;
  std::mt19937 rng(11);
  std::vector<uint8_t> ref[2], cur(size_t(kW) * kH);
  for (std::vector<uint8_t>& r : ref) {
    r.resize(cur.size());
    for (uint8_t& b : r) b = uint8_t(rng());
  }
  for (uint8_t& b : cur) b = uint8_t(rng());
  const mve_routines& rt = mve_rt();
  mve::SearchOpts o;
  o.stop = -1;
  o.halfpel = false;
  struct Case {
    mve::Vector pred;
    std::vector<mve::Vector> cand;
    int winner;  // planted: -2 zero, -1 the predictor, else the candidate's index
  };
  const mve::Vector a{8, -4, 0}, b{-6, 10, 0}, c{3, 5, 0}, z{};
  const Case cases[] = {
      {a, {a, b, a}, 1},    {a, {b, a, b, c}, 2},  {z, {z, a, z}, 1}, {a, {z, a, z, b}, 3},
      {b, {a, a, b}, 0},    {c, {c, a, c}, 1},     {a, {b, b, b}, 0}, {a, {a, a, a}, -1},
      {a, {z, z, a, b}, 3}, {b, {a, b, a, b}, -2}, {a, {b, a, b}, 0}, {b, {a, b, a}, -1},
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::vector<uint8_t>& r = ref[n++ & 1];
    // The winner's reference block under the block (16-aligned, as the
    // encoder's blocks are): error 0 there.
    const mve::Vector& w = k.winner == -2 ? z : k.winner == -1 ? k.pred : k.cand[size_t(k.winner)];
    for (int row = 0; row < 16; ++row)
      std::copy_n(&r[size_t((by + w.y / 2 + row) * kW + bx + w.x / 2)], 16,
                  &cur[size_t((by + row) * kW + bx)]);
    const uint8_t* blk = cur.data() + by * kW + bx;
    auto err = [&](const mve::Vector& v) {
      return rt.sad_halfpel(r.data(), 2 * bx + v.x, 2 * by + v.y, blk, kW, 16);
    };
    mve::Vector want{0, 0, err(z)};
    auto take = [&](const mve::Vector& v) {
      const int e = err(v);
      if (e < want.sad) want = mve::Vector{v.x, v.y, e};
    };
    take(k.pred);
    for (const mve::Vector& v : k.cand) take(v);
    ASSERT_EQ(want.sad, 0) << "case " << n;
    const mve::SearchPlane sp{r.data(), cur.data(), kW, kW, kH, 24, 24};
    const mve::Vector got =
        mve::search_block(sp, bx, by, &k.pred, k.cand.data(), int(k.cand.size()), o);
    EXPECT_EQ(got.x, want.x) << "case " << n;
    EXPECT_EQ(got.y, want.y) << "case " << n;
    EXPECT_EQ(got.sad, want.sad) << "case " << n;
  }
}

// The spatial predictor of each block of a field four blocks wide: zero
// for the first block, the left neighbour along the first row and in the
// last column, the upper one in the first column, else the median of the
// left, upper and upper-right neighbours, component by component. The
// vectors are chosen so that each rule, and each neighbour of the median,
// gives a vector of its own. The form given the left neighbour's vector
// gives the same.
TEST(MveSearch, SpatialPredictorTakesTheNeighboursOfItsRule) {
  constexpr int kW = 4, kH = 3;
  const mve::Vector field[kH][kW] = {
      {{5, -3}, {9, 4}, {-2, 8}, {7, 1}},
      {{12, 6}, {3, -5}, {6, 2}, {0, 0}},
      {{-4, 9}, {9, 5}, {8, -7}, {1, 3}},
  };
  const mve::Vector* f = &field[0][0];
  struct Case {
    int mx, my;
    int x, y;
  };
  const Case cases[] = {
      {0, 0, 0, 0},   // first block
      {1, 0, 5, -3},  // first row: left
      {3, 0, -2, 8},
      {0, 1, 5, -3},  // first column: upper
      {0, 2, 12, 6},
      {3, 1, 6, 2},   // last column: left
      {1, 1, 9, 6},   // median: x of the upper, y of the left
      {2, 1, 3, 1},   // median: x of the left, y of the upper right
      {2, 2, 6, 2},   // median: the upper
  };
  for (const Case& c : cases) {
    const mve::Vector p = mve::spatial_predictor(f, c.mx, c.my, kW);
    EXPECT_EQ(p.x, c.x) << c.mx << "," << c.my;
    EXPECT_EQ(p.y, c.y) << c.mx << "," << c.my;
    const mve::Vector left = c.mx ? field[c.my][c.mx - 1] : mve::Vector{};
    const mve::Vector q = mve::spatial_predictor(f, left, c.mx, c.my, kW);
    EXPECT_EQ(q.x, c.x) << c.mx << "," << c.my << " with the left vector";
    EXPECT_EQ(q.y, c.y) << c.mx << "," << c.my << " with the left vector";
  }
}

// With the predictor's half-sample refinement, a predictor that shares one
// component with the zero vector is measured at its own position: an exact
// match there is kept.
TEST(MveSearch, RefinedPredictorBesideTheZeroVectorIsMeasuredItself) {
  constexpr int kW = 96, kH = 80, bx = 48, by = 32;
  std::mt19937 rng(5);
  std::vector<uint8_t> ref(size_t(kW) * kH), cur(ref.size());
  for (uint8_t& b : ref) b = uint8_t(rng());
  for (uint8_t& b : cur) b = uint8_t(rng());
  const mve::SearchPlane sp{ref.data(), cur.data(), kW, kW, kH, 24, 24};
  mve::SearchOpts o;
  o.stop = -1;
  o.halfpel = false;
  o.refine_pred = true;
  for (const mve::Vector& v : {mve::Vector{0, 8, 0}, mve::Vector{-10, 0, 0}, mve::Vector{0, 0, 0},
                               mve::Vector{6, -4, 0}}) {
    for (int row = 0; row < 16; ++row)
      std::copy_n(&ref[size_t((by + v.y / 2 + row) * kW + bx + v.x / 2)], 16,
                  &cur[size_t((by + row) * kW + bx)]);
    const mve::Vector got = mve::search_block(sp, bx, by, &v, nullptr, 0, o);
    EXPECT_EQ(got.x, v.x) << v.x << "," << v.y;
    EXPECT_EQ(got.y, v.y) << v.x << "," << v.y;
    EXPECT_EQ(got.sad, 0) << v.x << "," << v.y;
  }
}

// The stop error ends a search once the zero vector and the predictor are
// measured, and only then: a predictor away from the zero vector, or one
// at it that is refined, is still looked at when the zero vector's error
// is within the stop; the candidates are not, unless the error exceeds it.
TEST(MveSearch, StopErrorEndsTheSearchAfterThePredictor) {
  constexpr int kW = 96, kH = 80, bx = 48, by = 32;
  std::mt19937 rng(17);
  std::vector<uint8_t> ref(size_t(kW) * kH), cur(ref.size());
  for (uint8_t& b : ref) b = uint8_t(rng());
  for (uint8_t& b : cur) b = uint8_t(rng());
  const mve_routines& rt = mve_rt();
  const mve::SearchPlane sp{ref.data(), cur.data(), kW, kW, kH, 24, 24};
  const mve::Vector z{}, a{8, -6, 0}, v{0, -6, 0}, h{1, 0, 0};
  struct Case {
    bool has_pred;
    mve::Vector pred;
    bool refine;
    mve::Vector planted;  // the reference block under the block: error 0 there
    int stop_less;        // the stop error: the zero vector's less this
    mve::Vector want;
  };
  const Case cases[] = {
      {true, a, false, a, 0, a},     // the predictor is measured before the stop
      {true, v, false, v, 0, v},     // also with one component at zero
      {true, z, true, h, 0, h},      // and refined, even at the zero vector
      {true, z, false, a, 0, z},     // the candidate is not tried
      {true, z, false, a, 1, a},     // unless the zero vector's error exceeds the stop
      {false, z, false, a, 0, z},    // nor without a predictor
      {false, z, false, a, 1, a},    //
      {true, a, false, h, 0, z},     // a worse predictor: the zero vector is kept
      {true, z, true, h, -1000, h},  // the stop far above the error
  };
  int n = 0;
  for (const Case& k : cases) {
    ++n;
    uint8_t blk[256];
    rt.fetch_halfpel_pred(blk, ref.data(), 2 * bx + k.planted.x, 2 * by + k.planted.y, kW, 16);
    for (int row = 0; row < 16; ++row)
      std::copy_n(blk + 16 * row, 16, &cur[size_t((by + row) * kW + bx)]);
    const int zero = rt.sad_16x16(ref.data() + by * kW + bx, cur.data() + by * kW + bx, kW);
    ASSERT_GT(zero, 1000) << "case " << n;
    mve::SearchOpts o;
    o.halfpel = false;
    o.refine_pred = k.refine;
    o.stop = zero - k.stop_less;
    const mve::Vector cand[1] = {a};
    const mve::Vector got =
        mve::search_block(sp, bx, by, k.has_pred ? &k.pred : nullptr, cand, 1, o);
    const int want_sad = k.want.x == z.x && k.want.y == z.y ? zero : 0;
    EXPECT_EQ(got.x, k.want.x) << "case " << n;
    EXPECT_EQ(got.y, k.want.y) << "case " << n;
    EXPECT_EQ(got.sad, want_sad) << "case " << n;
  }
}

TEST(MveSearch, MeanRemovalMatchesTheClippedBox) {
  std::mt19937 rng(7);
  // Odd sizes too: planes narrower than a box, and widths whose last
  // strip is an 8-column one or leaves columns to the edge code.
  for (auto [w, h] : {std::pair{8, 8},
                      {16, 16},
                      {24, 40},
                      {40, 24},
                      {88, 72},
                      {200, 36},
                      {1, 1},
                      {5, 23},
                      {17, 9},
                      {23, 17},
                      {31, 16},
                      {47, 33},
                      {57, 18}}) {
    const int pitch = (w + 15) / 16 * 16;
    std::vector<uint8_t> src(size_t(pitch) * size_t(h)), dst(src.size() + 64, 0xEE);
    for (uint8_t& v : src) v = uint8_t(rng());
    mve::mean_remove_plane(dst.data(), src.data(), pitch, w, h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        int sum = 0, n = 0;
        for (int i = std::max(0, r - 8); i <= std::min(h - 1, r + 7); ++i)
          for (int j = std::max(0, c - 8); j <= std::min(w - 1, c + 7); ++j)
            sum += src[size_t(i * pitch + j)], ++n;
        const int want = std::clamp(src[size_t(r * pitch + c)] - sum / n + 128, 0, 255);
        ASSERT_EQ(dst[size_t(r * pitch + c)], want) << w << "x" << h << " at " << c << "," << r;
      }
    for (size_t k = src.size(); k < dst.size(); ++k) ASSERT_EQ(dst[k], 0xEE) << w << "x" << h;
  }
}

// A uniformly brighter copy of a smooth ramp: on the pictures themselves
// the best match is a displaced one; on the mean-removed pictures the
// zero vector.
TEST(MveSearch, BrightnessChangeOnMeanRemovedPicturesGivesZeroVectors) {
  constexpr int kW = 128, kH = 64;
  std::vector<uint8_t> ref(size_t(kW) * kH), cur(ref.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      ref[size_t(y * kW + x)] = uint8_t(40 + x + y / 4);
      cur[size_t(y * kW + x)] = uint8_t(std::min(255, ref[size_t(y * kW + x)] + 40));
    }
  std::vector<uint8_t> mref(ref.size()), mcur(cur.size());
  mve::mean_remove_plane(mref.data(), ref.data(), kW, kW, kH);
  mve::mean_remove_plane(mcur.data(), cur.data(), kW, kW, kH);
  mve::SearchOpts o;
  o.full_radius = 2;
  o.walk = 16;
  const mve::Vector none{};
  int raw_moved = 0;
  for (int by = 16; by + 16 <= 48; by += 16)
    for (int bx = 16; bx + 16 <= 80; bx += 16) {
      const mve::SearchPlane raw{ref.data(), cur.data(), kW, kW, kH, 32, 16};
      const mve::SearchPlane mr{mref.data(), mcur.data(), kW, kW, kH, 32, 16};
      const mve::Vector a = mve::search_block(raw, bx, by, &none, nullptr, 0, o);
      const mve::Vector b = mve::search_block(mr, bx, by, &none, nullptr, 0, o);
      raw_moved += a.x != 0 || a.y != 0;
      EXPECT_EQ(b.x, 0) << bx << "," << by;
      EXPECT_EQ(b.y, 0) << bx << "," << by;
    }
  EXPECT_GT(raw_moved, 0);
}

// The f_code of a component range: the smallest f whose range
// [-16 * 2^(f-1), 16 * 2^(f-1) - 1] holds both extremes, at most 9.
TEST(MveSearch, FCodeOfTheExtremeComponents) {
  struct Case {
    int lo, hi, f;
  };
  const Case cases[] = {
      {0, 0, 1},    {-16, 15, 1},     {-17, 0, 2},   {0, 16, 2},   {-32, 31, 2},  {-33, 31, 3},
      {-64, 63, 3}, {-2048, 2047, 8}, {-2049, 0, 9}, {0, 4095, 9}, {-4096, 0, 9}, {-9000, 9000, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(mve::f_code_for(c.lo, c.hi), c.f) << c.lo << ".." << c.hi;
}

}  // namespace

// The B-picture choice measures its bidirectional prediction in place when
// neither vector lies between four samples: at every level the measure must
// then be the plain SAD of the coded prediction, for every other pair of
// half-sample phases.
TEST(MveSearch, BidirectionalMeasureIsTheCodedPredictionsSad) {
  constexpr int kPitch = 80, kRows = 48;
  std::mt19937 rng(3);
  std::vector<uint8_t> ref1(kPitch * kRows), ref2(kPitch * kRows), cur(kPitch * kRows);
  mpv_routines pixels;
  mpv_select_routines(cpu_plain, &pixels);
  const plat::CpuLevel levels[] = {plat::CpuLevel::Plain, plat::CpuLevel::MMX, plat::CpuLevel::SSE,
                                   plat::CpuLevel::SSE2, plat::CpuLevel::AVX2};
  for (plat::CpuLevel level : levels) {
    if (level > plat::detectedCpuLevel()) continue;
    mve_routines rt;
    mve_select_routines(level, &rt);
    for (int iter = 0; iter < 200; ++iter) {
      // Narrow ranges now and then, so that the roundings meet their ties.
      const int range = iter % 4 ? 256 : 4;
      for (auto* plane : {&ref1, &ref2, &cur})
        for (auto& v : *plane) v = uint8_t(int(rng() % unsigned(range)) + (range == 4 ? 120 : 0));
      const int x = 16 + 16 * int(rng() % 2), y = 16;
      const int m1x = int(rng() % 17) - 8, m1y = int(rng() % 17) - 8;
      const int m2x = int(rng() % 17) - 8, m2y = int(rng() % 17) - 8;
      if ((m1x & m1y & 1) || (m2x & m2y & 1)) continue;
      alignas(16) uint8_t pred[kPitch * kRows] = {};
      pixels.pred_block_bi(pred, kPitch, x, y, 16, 16, ref1.data(), m1x, m1y, ref2.data(), m2x,
                           m2y);
      const uint8_t* c = cur.data() + y * kPitch + x;
      EXPECT_EQ(rt.sad_16x16(pred + y * kPitch + x, c, kPitch),
                rt.sad_bidir_halfpel(ref1.data(), 2 * x + m1x, 2 * y + m1y, ref2.data(),
                                     2 * x + m2x, 2 * y + m2y, c, kPitch, 16))
          << "level " << int(level) << " vectors " << m1x << "," << m1y << " " << m2x << "," << m2y;
    }
  }
}
