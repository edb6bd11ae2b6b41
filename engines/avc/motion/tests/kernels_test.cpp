// The block-matching kernels against brute force written here: SADs at
// single positions, window searches, and sub-sample SADs whose reference
// blocks come straight from the luma by H.264's interpolation equations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "motion/search_levels.h"
#include "search_fixture.h"
#include "support/avce_routines.h"

namespace {

using namespace avce_motion_test;

// A plane with a border of `border` samples on every side.
struct BorderedPlane {
  int32_t border, stride;
  std::vector<uint8_t> buf;
  BorderedPlane(int32_t w, int32_t h, int32_t b) : border(b), stride(w + 2 * b + 5) {
    buf.resize(size_t(stride) * size_t(h + 2 * b));
  }
  uint8_t* origin() { return buf.data() + size_t(border) * stride + border; }
  uint8_t& at(int32_t x, int32_t y) { return origin()[y * stride + x]; }
};

int32_t brute_sad(const uint8_t* ref, int32_t rs, int32_t x, int32_t y, const uint8_t* cur,
                  int32_t cs, int32_t n) {
  int32_t s = 0;
  for (int32_t r = 0; r < n; ++r)
    for (int32_t i = 0; i < n; ++i) s += std::abs(ref[(y + r) * rs + x + i] - cur[r * cs + i]);
  return s;
}

avce_match brute_search(const uint8_t* ref, int32_t rs, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, const uint8_t* cur, int32_t cs, int32_t n) {
  avce_match best{int16_t(x0), int16_t(y0), avce_no_match};
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      const int32_t s = brute_sad(ref, rs, x, y, cur, cs, n);
      if (s < best.cost) best = {int16_t(x), int16_t(y), s};
    }
  return best;
}

void expect_match(avce_match want, avce_match got) {
  EXPECT_EQ(want.x, got.x);
  EXPECT_EQ(want.y, got.y);
  EXPECT_EQ(want.cost, got.cost);
}

const avce_match_kernels& kernels() { return avce_rt().match; }

struct FullSample : ::testing::Test {
  std::mt19937 rng{5};
  BorderedPlane ref{48, 40, 24};
  alignas(16) uint8_t cur[16 * 32];
  static constexpr int32_t cs = 32;
  void SetUp() override {
    // Coarse values, so that ties happen.
    for (uint8_t& v : ref.buf) v = uint8_t(rng() % 8 * 30);
    for (uint8_t& v : cur) v = uint8_t(rng() % 8 * 30);
  }
  static avce_search_fn search_of(int n) {
    const avce_match_kernels& k = kernels();
    return n == 2   ? k.sad_search_2x2
           : n == 4 ? k.sad_search_4x4
           : n == 8 ? k.sad_search_8x8
                    : k.sad_search_16x16;
  }
  void plant(int32_t x, int32_t y, int n) {
    for (int r = 0; r < n; ++r)
      for (int i = 0; i < n; ++i) ref.at(x + i, y + r) = cur[r * cs + i];
  }
};

TEST_F(FullSample, WindowSearchesEqualBruteForce) {
  const int sizes[] = {2, 4, 8, 16};
  for (int trial = 0; trial < 240; ++trial) {
    const int n = sizes[trial % 4];
    // Windows reach into the border above and to the left.
    const int32_t x0 = int32_t(rng() % 40) - 20, y0 = int32_t(rng() % 36) - 20;
    const int32_t x1 = x0 + int32_t(rng() % 6), y1 = y0 + int32_t(rng() % 5);
    if (trial % 3 == 0) plant(x1, y0, n);
    SCOPED_TRACE(testing::Message() << n << "x" << n << " at " << x0 << "," << y0);
    expect_match(brute_search(ref.origin(), ref.stride, x0, y0, x1, y1, cur, cs, n),
                 search_of(n)(ref.origin(), ref.stride, x0, y0, x1, y1, cur, cs));
  }
}

TEST_F(FullSample, SinglePositionsAndNinePositionSearches) {
  const avce_match_kernels& k = kernels();
  const uint8_t* o = ref.origin();
  for (int trial = 0; trial < 100; ++trial) {
    const int32_t x = int32_t(rng() % 40) - 22, y = int32_t(rng() % 36) - 22;
    if (trial % 4 == 0) plant(x + int32_t(rng() % 3), y + int32_t(rng() % 3), trial % 8 ? 8 : 16);
    for (int n : {8, 16}) {
      const int32_t at = n == 8 ? k.sad_8x8_at(o, ref.stride, x, y, cur, cs)
                                : k.sad_16x16_at(o, ref.stride, x, y, cur, cs);
      EXPECT_EQ(brute_sad(o, ref.stride, x, y, cur, cs, n), at);
      expect_match(search_of(n)(o, ref.stride, x, y, x, y, cur, cs), {int16_t(x), int16_t(y), at});
      const avce_match nine = n == 8 ? k.sad_search9_8x8(o, ref.stride, x, y, cur, cs)
                                     : k.sad_search9_16x16(o, ref.stride, x, y, cur, cs);
      expect_match(search_of(n)(o, ref.stride, x, y, x + 2, y + 2, cur, cs), nine);
    }
  }
  EXPECT_EQ(brute_sad(o, ref.stride, 3, 4, cur, cs, 8),
            k.sad_8x8(o + 4 * ref.stride + 3, ref.stride, cur, cs));
  EXPECT_EQ(brute_sad(o, ref.stride, 3, 4, cur, cs, 16),
            k.sad_16x16(cur, cs, o + 4 * ref.stride + 3, ref.stride));
}

TEST_F(FullSample, EdgeCases) {
  const avce_match_kernels& k = kernels();
  // Flat block over a flat region: the first position.
  std::fill(ref.buf.begin(), ref.buf.end(), uint8_t(90));
  std::fill(std::begin(cur), std::end(cur), uint8_t(10));
  for (int n : {2, 4, 8, 16})
    expect_match({-3, -2, 80 * n * n},
                 search_of(n)(ref.origin(), ref.stride, -3, -2, 5, 4, cur, cs));
  // The first exact match in raster order wins over a later one.
  for (int i = 0; i < 256; ++i) cur[i / 16 * cs + i % 16] = uint8_t(i);
  plant(4, 1, 16);
  plant(-2, 18, 16);
  expect_match({4, 1, 0}, k.sad_search_16x16(ref.origin(), ref.stride, -3, 0, 6, 20, cur, cs));
  // The greatest SAD is still found.
  std::fill(ref.buf.begin(), ref.buf.end(), uint8_t(255));
  std::fill(std::begin(cur), std::end(cur), uint8_t(0));
  expect_match({2, 3, 65280}, k.sad_search_16x16(ref.origin(), ref.stride, 2, 3, 4, 5, cur, cs));
  // An empty window finds nothing.
  for (int n : {2, 4, 8, 16})
    expect_match({1, 2, avce_no_match},
                 search_of(n)(ref.origin(), ref.stride, 1, 2, 0, 5, cur, cs));
}

// Sub-sample kernels on the engine's own phase planes of a textured
// picture, against blocks interpolated here from its luma.
struct SubSample : ::testing::Test {
  static constexpr int32_t W = 48, H = 32;
  Texture tex{W, H, 3};
  OwnedSet pic{W, H, [this](int32_t x, int32_t y) { return tex(x, y); }};
  avce_subpel_planes sp{};
  alignas(16) uint8_t cur[16 * 16];
  std::mt19937 rng{9};
  void SetUp() override {
    avce_plane_set* s = pic.get();
    avce_prepare_search_planes(&s, 0);
    ASSERT_NE(nullptr, s->half_c);
    sp = {{s->padded, s->half_h, s->half_v, s->half_c}, s->padded_pitch};
    for (uint8_t& v : cur) v = uint8_t(rng() % 256);
  }
  Sample luma() const {
    return [this](int32_t x, int32_t y) { return pic.at(x, y); };
  }
  int32_t ref_qpel_sad(int32_t qx, int32_t qy, int n) const {
    int32_t s = 0;
    const Sample g = luma();
    for (int r = 0; r < n; ++r)
      for (int i = 0; i < n; ++i)
        s += std::abs(qpel_sample(g, qx + 4 * i, qy + 4 * r) - cur[r * 16 + i]);
    return s;
  }
  // Brute-force search at half (step 2) or quarter (step 1) positions.
  avce_match ref_search(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int n, int32_t step,
                        int32_t centre_x = INT32_MIN, int32_t centre_y = 0,
                        int32_t centre = 0) const {
    avce_match best{int16_t(x0), int16_t(y0), avce_no_match};
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        const int32_t s =
            x == centre_x && y == centre_y ? centre : ref_qpel_sad(step * x, step * y, n);
        if (s < best.cost) best = {int16_t(x), int16_t(y), s};
      }
    return best;
  }
  // Makes the current block an exact copy of the picture at a quarter
  // position, so that small costs and ties appear.
  void copy_from(int32_t qx, int32_t qy) {
    const Sample g = luma();
    for (int r = 0; r < 16; ++r)
      for (int i = 0; i < 16; ++i)
        cur[r * 16 + i] = uint8_t(qpel_sample(g, qx + 4 * i, qy + 4 * r));
  }
};

TEST_F(SubSample, QuarterSampleSadsEqualTheStandardsInterpolation) {
  const avce_match_kernels& k = kernels();
  // Every phase, at positions that reach into the border on every side.
  for (int32_t qy = -64; qy <= 4 * H; qy += 13)
    for (int32_t qx = -64; qx <= 4 * W; qx += 11) {
      SCOPED_TRACE(testing::Message() << qx << "," << qy);
      EXPECT_EQ(ref_qpel_sad(qx, qy, 16), k.sad_qpel_16x16(&sp, qx, qy, cur, 16));
      EXPECT_EQ(ref_qpel_sad(qx + 32, qy + 32, 8), k.sad_qpel_8x8(&sp, qx + 32, qy + 32, cur, 16));
    }
}

TEST_F(SubSample, WholePictureInterpolationEqualsTheEquations) {
  const QpelPicture q(luma(), W, H);
  for (int32_t qy = -200; qy < 4 * H + 200; qy += 3)
    for (int32_t qx = -200; qx < 4 * W + 200; qx += 5)
      ASSERT_EQ(qpel_sample(luma(), qx, qy), q(qx, qy)) << qx << "," << qy;
}

TEST_F(SubSample, FullAndHalfPositionsReadThePlanesDirectly) {
  const avce_match_kernels& k = kernels();
  for (int32_t j = -7; j < 20; j += 3)
    for (int32_t i = -9; i < 30; i += 4) {
      EXPECT_EQ(k.sad_16x16_at(sp.plane[0], sp.stride, i, j, cur, 16),
                k.sad_qpel_16x16(&sp, 4 * i, 4 * j, cur, 16));
      EXPECT_EQ(k.sad_8x8_at(sp.plane[0], sp.stride, i, j, cur, 16),
                k.sad_qpel_8x8(&sp, 4 * i, 4 * j, cur, 16));
      // Half position (i, j): its phase plane, column and row by floor
      // division.
      const uint8_t* plane = sp.plane[2 * (j & 1) + (i & 1)];
      EXPECT_EQ(k.sad_16x16_at(plane, sp.stride, i >> 1, j >> 1, cur, 16),
                k.sad_qpel_16x16(&sp, 2 * i, 2 * j, cur, 16));
    }
  // Half position (-1, 0) is column -1 of the horizontal plane.
  EXPECT_EQ(k.sad_8x8_at(sp.plane[1], sp.stride, -1, 0, cur, 16),
            k.sad_qpel_8x8(&sp, -2, 0, cur, 16));
}

TEST_F(SubSample, AveragesRoundUp) {
  const avce_match_kernels& k = kernels();
  alignas(16) uint8_t a[16 * 16], b[16 * 16], zero[16 * 16] = {};
  std::fill(std::begin(a), std::end(a), uint8_t(1));
  std::fill(std::begin(b), std::end(b), uint8_t(2));
  EXPECT_EQ(2 * 64, k.sad_avg_8x8(a, 16, b, 16, zero, 16));
  EXPECT_EQ(2 * 256, k.sad_avg_16x16(a, 16, b, 16, zero, 16));
  std::fill(std::begin(a), std::end(a), uint8_t(0));
  std::fill(std::begin(b), std::end(b), uint8_t(255));
  EXPECT_EQ(128 * 256, k.sad_avg_16x16(a, 16, b, 16, zero, 16));
}

TEST_F(SubSample, WindowSearchesAndRefinementsEqualBruteForce) {
  const avce_match_kernels& k = kernels();
  for (int trial = 0; trial < 60; ++trial) {
    const int n = trial % 2 ? 8 : 16;
    const int32_t cx = int32_t(rng() % 120) - 40, cy = int32_t(rng() % 80) - 40;  // quarter samples
    if (trial % 3 == 0) copy_from(cx + int32_t(rng() % 3) - 1, cy + int32_t(rng() % 3) - 1);
    SCOPED_TRACE(testing::Message() << n << " around " << cx << "," << cy);
    // Quarter-sample window and refinement around the half position cx, cy.
    const int32_t qc_x = cx & ~1, qc_y = cy & ~1;
    auto qsearch = n == 8 ? k.sad_qpel_search_8x8 : k.sad_qpel_search_16x16;
    auto qrefine = n == 8 ? k.sad_qpel_refine_8x8 : k.sad_qpel_refine_16x16;
    expect_match(ref_search(qc_x - 2, qc_y - 1, qc_x + 2, qc_y + 1, n, 1),
                 qsearch(&sp, qc_x - 2, qc_y - 1, qc_x + 2, qc_y + 1, cur, 16));
    const int32_t qcentre = ref_qpel_sad(qc_x, qc_y, n);
    expect_match(ref_search(qc_x - 1, qc_y - 1, qc_x + 1, qc_y + 1, n, 1),
                 qrefine(&sp, qc_x - 1, qc_y - 1, cur, 16, qcentre));
    // Half-sample window and refinement around the full position.
    const int32_t hc_x = (cx >> 2) * 2, hc_y = (cy >> 2) * 2;
    auto hsearch = n == 8 ? k.sad_hpel_search_8x8 : k.sad_hpel_search_16x16;
    auto hrefine = n == 8 ? k.sad_hpel_refine_8x8 : k.sad_hpel_refine_16x16;
    expect_match(ref_search(hc_x - 1, hc_y - 2, hc_x + 3, hc_y + 1, n, 2),
                 hsearch(&sp, hc_x - 1, hc_y - 2, hc_x + 3, hc_y + 1, cur, 16));
    const int32_t hcentre = ref_qpel_sad(2 * hc_x, 2 * hc_y, n);
    expect_match(ref_search(hc_x - 1, hc_y - 1, hc_x + 1, hc_y + 1, n, 2),
                 hrefine(&sp, hc_x - 1, hc_y - 1, cur, 16, hcentre));
    // The centre's given cost decides: a tie before the centre in raster
    // order wins over it, one after it loses.
    const int32_t before = ref_qpel_sad(2 * hc_x, 2 * (hc_y - 1), n);  // above the centre
    const int32_t after = ref_qpel_sad(2 * hc_x, 2 * (hc_y + 1), n);   // below it
    expect_match(ref_search(hc_x - 1, hc_y - 1, hc_x + 1, hc_y + 1, n, 2, hc_x, hc_y, 0),
                 hrefine(&sp, hc_x - 1, hc_y - 1, cur, 16, 0));
    expect_match(ref_search(hc_x - 1, hc_y - 1, hc_x + 1, hc_y + 1, n, 2, hc_x, hc_y, before),
                 hrefine(&sp, hc_x - 1, hc_y - 1, cur, 16, before));
    expect_match(ref_search(hc_x - 1, hc_y - 1, hc_x + 1, hc_y + 1, n, 2, hc_x, hc_y, after),
                 hrefine(&sp, hc_x - 1, hc_y - 1, cur, 16, after));
  }
  // Empty windows.
  expect_match({3, 4, avce_no_match}, k.sad_qpel_search_16x16(&sp, 3, 4, 2, 9, cur, 16));
  expect_match({3, 4, avce_no_match}, k.sad_hpel_search_8x8(&sp, 3, 4, 9, 3, cur, 16));
}

// A block search first tests its proposal: taken (here always, at the
// highest early cost) with its quarter-sample SAD by the standard's
// interpolation, at every phase, whether the position's pair of phase-plane
// blocks is one block (half-sample positions) or two.
TEST_F(SubSample, AProposalTakenAtOnceCostsItsQuarterSampleSad) {
  OwnedSet current(W, H, [this](int32_t x, int32_t y) { return cur[(y & 15) * 16 + (x & 15)]; });
  motion_search_params p = make_params(current.get(), {pic.get()});
  p.current = current.get();
  p.early_cost = avce_no_match;
  const avce_motion::BlockSearchContext s(&p, kernels());
  const avce_mv wmin{-64, -64}, wmax{4 * W, 4 * H};
  for (int32_t qy = 4 * 16 - 9; qy <= 4 * 16 + 9; ++qy)
    for (int32_t qx = 4 * 16 - 11; qx <= 4 * 16 + 11; ++qx) {
      SCOPED_TRACE(testing::Message() << "proposal " << qx << "," << qy);
      const avce_mv_cost m = avce_motion::search_mb(s, 16, 16, {qx, qy}, wmin, wmax);
      EXPECT_EQ(qx, m.pos.x);
      EXPECT_EQ(qy, m.pos.y);
      EXPECT_EQ(ref_qpel_sad(qx, qy, 16), m.cost);
      const avce_mv_cost b = avce_motion::search_sub8x8(s, 16, 16, {qx, qy}, wmin, wmax);
      EXPECT_EQ(ref_qpel_sad(qx, qy, 8), b.cost);
    }
}

// What a search's limits leave of a refine's 3 x 3 window: each rectangle
// that still holds the centre, refined as a part, equals the brute-force
// search of that rectangle given the centre's cost, whichever side of a
// tie the given cost falls on.
TEST_F(SubSample, PartRefinementsEqualTheSearchOfWhatIsLeft) {
  const avce_match_kernels& k = kernels();
  struct Span {
    int32_t lo, hi;  // offsets from the centre
  };
  const Span spans[] = {{-1, 1}, {-1, 0}, {0, 1}, {0, 0}};
  auto bits = [](Span s, uint32_t one) {
    return (s.lo < 0 ? one : 0) | 2 * one | (s.hi > 0 ? 4 * one : 0);
  };
  for (int trial = 0; trial < 16; ++trial) {
    const int n = trial % 2 ? 8 : 16;
    const bool quarter = trial % 4 >= 2;
    const int32_t step = quarter ? 1 : 2;
    // Quarter-sample parts around half-sample centres as the searches give
    // them, and around any phase in the last trials.
    int32_t cx = int32_t(rng() % 60) - 20, cy = int32_t(rng() % 40) - 20;
    if (quarter && trial < 12) cx &= ~1, cy &= ~1;
    if (trial % 3 == 0) copy_from(step * cx + int32_t(rng() % 3) - 1, step * cy);
    const int32_t centre = ref_qpel_sad(step * cx, step * cy, n);
    // Given costs: the true one, 0, and ties with each straight neighbour.
    const int32_t given[] = {centre,
                             0,
                             ref_qpel_sad(step * cx, step * (cy - 1), n),
                             ref_qpel_sad(step * (cx - 1), step * cy, n),
                             ref_qpel_sad(step * (cx + 1), step * cy, n),
                             ref_qpel_sad(step * cx, step * (cy + 1), n)};
    auto part = quarter ? (n == 8 ? k.sad_qpel_refine_part_8x8 : k.sad_qpel_refine_part_16x16)
                        : (n == 8 ? k.sad_hpel_refine_part_8x8 : k.sad_hpel_refine_part_16x16);
    for (const Span sx : spans)
      for (const Span sy : spans)
        for (const int32_t c : given) {
          SCOPED_TRACE(testing::Message()
                       << n << (quarter ? " quarter" : " half") << " around " << cx << "," << cy
                       << " columns " << sx.lo << ".." << sx.hi << " rows " << sy.lo << ".."
                       << sy.hi << " centre " << c);
          const uint32_t visit =
              bits(sx, 1) * (sy.lo < 0) | bits(sx, 8) | bits(sx, 64) * (sy.hi > 0);
          expect_match(
              ref_search(cx + sx.lo, cy + sy.lo, cx + sx.hi, cy + sy.hi, n, step, cx, cy, c),
              part(&sp, cx - 1, cy - 1, cur, 16, c, visit));
        }
  }
}

}  // namespace
