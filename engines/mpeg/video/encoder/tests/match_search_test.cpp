// Block matching and searches on synthetic pictures: planted vectors at
// full and half-sample positions for every search form, and the rounding
// and tie rules that differ between processor levels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mve_routines.h"
#include "test_buffers.h"

namespace {

using L = plat::CpuLevel;

mve_routines table(L level) {
  mve_routines t{};
  mve_select_routines(level, &t);
  return t;
}

// A smooth-textured plane (so that the minimum is unique and not flat).
struct Picture {
  int w, h, stride;
  std::vector<uint8_t> px;
  Picture(int w_, int h_, uint32_t seed) : w(w_), h(h_), stride(w_), px(size_t(w_) * h_) {
    std::mt19937 rng(seed);
    std::vector<int> noise(px.size());
    for (auto& n : noise) n = int(rng() % 256);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int s = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            s += noise[std::min(y + dy, h - 1) * w + std::min(x + dx, w - 1)];
        px[y * w + x] = uint8_t(s / 4);
      }
  }
  const uint8_t* at(int x, int y) const { return px.data() + y * stride + x; }
};

// The block of `ref` at half-sample position (hx, hy) by the given rule.
void predict_block(const Picture& ref, int hx, int hy, int rows, bool nested, uint8_t* out,
                   int out_stride) {
  const uint8_t* p = ref.at(hx >> 1, hy >> 1);
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i) {
      int a = p[r * ref.stride + i], b = p[r * ref.stride + i + 1];
      int c = p[(r + 1) * ref.stride + i], d = p[(r + 1) * ref.stride + i + 1];
      int v;
      switch ((hx & 1) | ((hy & 1) << 1)) {
        case 0:
          v = a;
          break;
        case 1:
          v = (a + b + 1) >> 1;
          break;
        case 2:
          v = (a + c + 1) >> 1;
          break;
        default:
          v = nested ? (((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1
                     : (a + b + c + d + 2) >> 2;
      }
      out[r * out_stride + i] = uint8_t(v);
    }
}

class Search : public ::testing::TestWithParam<L> {
 protected:
  void SetUp() override {
    if (GetParam() > plat::detectedCpuLevel()) GTEST_SKIP();
    t = table(GetParam());
  }
  bool nested() const { return GetParam() != L::MMX; }
  mve_routines t{};
};

TEST_P(Search, FullSampleWindowsFindPlantedVector) {
  const Picture ref(96, 64, 1);
  alignas(16) uint8_t cur[16 * 16];
  for (int rows : {16, 8}) {
    const int px = 37, py = 21;  // true position of the block in the reference
    for (int r = 0; r < rows; ++r) std::memcpy(cur + 16 * r, ref.at(px, py + r), 16);
    // Cur has stride 16 here; the search needs one pitch: copy into a plane.
    std::vector<uint8_t> storage(size_t(ref.stride) * 16 + 16);
    uint8_t* cp = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
    for (int r = 0; r < rows; ++r) std::memcpy(cp + r * ref.stride, cur + 16 * r, 16);
    for (int range : {1, 4, 16}) {
      int x0 = px - range, y0 = py - std::min(range, 12), x1 = px + range,
          y1 = py + std::min(range, 12);
      int32_t out[2];
      auto fn = rows == 16 ? t.search_16x16 : t.search_16x8;
      EXPECT_EQ(fn(ref.at(x0, y0), cp, x0, y0, x1, y1, ref.stride, out), 0);
      EXPECT_EQ(out[0], 2 * px);
      EXPECT_EQ(out[1], 2 * py);
    }
    int32_t out[2];
    EXPECT_EQ(
        t.search_fullpel_3x3(ref.at(px - 1, py - 2), cp, px - 1, py - 2, rows, ref.stride, out), 0);
    EXPECT_EQ(out[0], 2 * px);
    EXPECT_EQ(out[1], 2 * py);
  }
}

TEST_P(Search, HalfSampleSearchesFindPlantedVector) {
  const Picture ref(96, 64, 2);
  std::vector<uint8_t> storage(size_t(ref.stride) * 16 + 16);
  uint8_t* cp = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
  for (int rows : {16, 8})
    for (auto [hx, hy] : {std::pair{71, 40}, {70, 41}, {71, 41}, {70, 40}}) {
      SCOPED_TRACE(testing::Message() << rows << " rows at " << hx << "," << hy);
      predict_block(ref, hx, hy, rows, nested(), cp, ref.stride);
      // Window search from the nearest full-sample vector.
      int32_t v[2] = {hx & ~1, hy & ~1};
      int best = t.sad_halfpel(ref.px.data(), v[0], v[1], cp, ref.stride, rows);
      EXPECT_EQ(t.search_halfpel(ref.px.data(), cp, hx - 3, hy - 2, hx + 2, hy + 3, ref.stride,
                                 rows, v, best),
                0);
      EXPECT_EQ(v[0], hx);
      EXPECT_EQ(v[1], hy);
      // 3x3 refinement from a neighbour (any phase).
      int32_t r[2] = {hx - 1, hy + 1};
      EXPECT_EQ(t.refine_halfpel(ref.px.data(), cp, hx - 2, hy, hx, hy + 2, ref.stride, rows, r),
                0);
      EXPECT_EQ(r[0], hx);
      EXPECT_EQ(r[1], hy);
      // 3x3 around an even vector next to the target.
      int32_t e[2] = {hx & ~1, hy & ~1};
      if ((hx & 1) || (hy & 1)) {
        best = t.sad_halfpel(ref.px.data(), e[0], e[1], cp, ref.stride, rows);
        EXPECT_EQ(t.search_halfpel_3x3(ref.px.data(), cp, e[0] - 1, e[1] - 1, e[0] + 1, e[1] + 1,
                                       ref.stride, rows, e, best),
                  0);
        EXPECT_EQ(e[0], hx);
        EXPECT_EQ(e[1], hy);
      }
    }
}

TEST_P(Search, CoarseSearchesFindPlantedVector) {
  const Picture ref(300, 200, 3);  // room for the widest window (4 x 2 x 16 + a block)
  struct Row {
    mve_search_coarse_fn mve_routines::*fn;
    int w, h, sx, sy;
  };
  const Row rows[] = {
      {&mve_routines::search_8x8, 8, 8, 1, 1},
      {&mve_routines::search_8x8_step2, 8, 8, 2, 2},
      {&mve_routines::search_8x8_3x3, 8, 8, 1, 1},
      {&mve_routines::search_8x4, 8, 4, 1, 1},
      {&mve_routines::search_4x4, 4, 4, 1, 1},
      {&mve_routines::search_4x4_step2, 4, 4, 2, 2},
      {&mve_routines::search_4x4_step4, 4, 4, 4, 4},
      {&mve_routines::search_4x2, 4, 2, 1, 1},
      {&mve_routines::search_4x2_step2x1, 4, 2, 2, 1},
      {&mve_routines::search_4x2_step4x2, 4, 2, 4, 2},
  };
  for (const Row& row : rows) {
    const bool three = row.fn == &mve_routines::search_8x8_3x3;
    for (int range : three ? std::vector<int>{1} : std::vector<int>{1, 2, 4, 8, 16}) {
      // Window aligned to the step grid, the planted position on it.
      int x0 = 20, y0 = 10;
      int x1 = x0 + 2 * range * row.sx, y1 = y0 + 2 * range * row.sy;
      int px = x0 + range * row.sx, py = y0 + (range - 1 + (range == 1)) * row.sy;
      std::vector<uint8_t> cur(size_t(ref.stride) * 8);
      for (int r = 0; r < row.h; ++r)
        std::memcpy(cur.data() + r * ref.stride, ref.at(px, py + r), row.w);
      uint64_t got = (t.*row.fn)(ref.at(x0, y0), cur.data(), x0, y0, x1, y1, ref.stride);
      EXPECT_EQ(uint32_t(got), uint32_t(px))
          << row.w << "x" << row.h << " step " << row.sx << " range " << range;
      EXPECT_EQ(uint32_t(got >> 32), uint32_t(py)) << row.w << "x" << row.h << " step " << row.sx;
    }
  }
}

TEST_P(Search, CoarseWindowEdgesAndTies) {
  std::vector<uint8_t> flat(64 * 32, 90), cur(64 * 8, 90);
  // Constant pictures: every position ties, the first one wins.
  uint64_t got = t.search_4x4_step4(flat.data(), cur.data(), 10, 3, 18, 11, 64);
  EXPECT_EQ(got, uint64_t(10) | (uint64_t(3) << 32));
  // The right edge on the grid is visited: plant the block at x1.
  std::vector<uint8_t> pic(64 * 32, 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      pic[(3 + r) * 64 + 18 + c] = uint8_t(200 + r * 4 + c),
                              cur[r * 64 + c] = uint8_t(200 + r * 4 + c);
  got = t.search_4x4_step4(pic.data() + 3 * 64 + 10, cur.data(), 10, 3, 18, 3, 64);
  EXPECT_EQ(got, uint64_t(18) | (uint64_t(3) << 32));
  // One-position window.
  got = t.search_8x8(pic.data() + 5 * 64 + 7, cur.data(), 7, 5, 7, 5, 64);
  EXPECT_EQ(got, uint64_t(7) | (uint64_t(5) << 32));
}

TEST_P(Search, VectorCostPrefersTheNearerTie) {
  // Two equal matches at x = 12 and x = 20 on row 4; prediction at 19.
  std::vector<uint8_t> pic(64 * 16, 0), cur(64 * 2, 0);
  for (int x : {12, 20})
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 4; ++c) pic[(4 + r) * 64 + x + c] = uint8_t(100 + 7 * r + c);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) cur[r * 64 + c] = uint8_t(100 + 7 * r + c);
  int32_t out[2];
  EXPECT_EQ(t.search_4x2_cost(pic.data() + 2 * 64 + 8, cur.data(), 8, 2, 24, 6, 19, 4, 64, out), 0);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[1], 4);
  // Equal distance: the first in raster order.
  EXPECT_EQ(t.search_4x2_cost(pic.data() + 2 * 64 + 8, cur.data(), 8, 2, 24, 6, 16, 4, 64, out), 0);
  EXPECT_EQ(out[0], 12);
}

TEST_P(Search, FullSample3x3TieOrderByLevel) {
  std::vector<uint8_t> flat(64 * 40, 77);
  alignas(16) uint8_t cur[16 * 64];
  std::memset(cur, 77, sizeof cur);
  int32_t out[2];
  EXPECT_EQ(t.search_fullpel_3x3(flat.data() + 5 * 64 + 6, cur, 6, 5, 16, 64, out), 0);
  const bool centre = GetParam() == L::Plain || GetParam() >= L::SSE2;
  EXPECT_EQ(out[0], 2 * (centre ? 7 : 6));
  EXPECT_EQ(out[1], 2 * (centre ? 6 : 5));
  // The window searches keep the first position whatever the level.
  EXPECT_EQ(t.search_16x8(flat.data() + 5 * 64 + 6, cur, 6, 5, 9, 7, 64, out), 0);
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(out[1], 10);
}

// Left and top-left neighbours tie for the minimum: raster order takes the
// top-left one, the centre-first order the left one. On a plane whose rows
// are all equal, every vertical phase gives the same prediction, so the
// three positions of the left column tie.
TEST_P(Search, HalfSampleRefineTieOrderByLevel) {
  const int stride = 64;
  std::vector<uint8_t> plane(stride * 40);
  std::mt19937 rng(5);
  std::vector<uint8_t> column(stride);
  for (auto& c : column) c = uint8_t(rng() % 256);
  for (int y = 0; y < 40; ++y) std::memcpy(plane.data() + y * stride, column.data(), stride);
  alignas(16) uint8_t cur[16 * 64];
  for (int r = 0; r < 16; ++r)
    for (int i = 0; i < 16; ++i)
      cur[r * stride + i] = uint8_t((column[4 + i] + column[5 + i] + 1) >> 1);
  int32_t v[2] = {10, 10};  // centre = full-sample (5, 5); left column at x = 9
  int best = t.refine_halfpel(plane.data(), cur, 9, 9, 11, 11, stride, 16, v);
  EXPECT_EQ(best, 0);
  const bool centre = GetParam() == L::Plain || GetParam() >= L::SSE2;
  EXPECT_EQ(v[0], 9);
  EXPECT_EQ(v[1], centre ? 10 : 9);
}

INSTANTIATE_TEST_SUITE_P(Levels, Search,
                         ::testing::Values(L::Plain, L::MMX, L::SSE, L::SSE2, L::AVX2),
                         [](const auto& info) {
                           return std::string(plat::cpuLevelName(info.param));
                         });

// ---- rounding of HV samples by level ----

struct HvCase {
  uint8_t a, b, c, d;
  int exact, nested, vertical_first;
};
const HvCase kHvCases[] = {
    {0, 1, 0, 0, 0, 1, 1}, {0, 0, 1, 3, 1, 1, 2}, {10, 20, 30, 41, 25, 26, 26}};

// A reference whose 2x2 top-left pattern repeats, so every HV sample of a
// block at (1, 1) is the same value.
std::vector<uint8_t> tiled(const HvCase& k, int stride, int rows) {
  std::vector<uint8_t> p(size_t(stride) * rows);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < stride; ++x)
      p[y * stride + x] = (y & 1) ? ((x & 1) ? k.d : k.c) : ((x & 1) ? k.b : k.a);
  return p;
}

TEST(HalfSampleRounding, FetchAndSadFollowTheLevelRule) {
  const int stride = 32;
  for (const auto& k : kHvCases) {
    // Block at even full position so that a is on even columns and rows.
    auto ref = tiled(k, stride, 20);
    for (L level : {L::Plain, L::MMX, L::SSE, L::SSE2}) {
      if (level > plat::detectedCpuLevel()) continue;
      auto t = table(level);
      alignas(16) uint8_t pred[256];
      t.fetch_halfpel_pred(pred, ref.data(), 1, 1, stride, 16);
      // HV at (1, 1): every sample of the block alternates between the
      // a-b-c-d pattern and its mirror; check the first sample.
      int expect = level == L::MMX ? k.exact : k.nested;
      EXPECT_EQ(pred[0], expect) << plat::cpuLevelName(level);
      // SAD against a zero block picks up the same rounding on sample 0.
      alignas(16) uint8_t zero[16 * 32] = {};
      int sad = t.sad_halfpel(ref.data(), 1, 1, zero, stride, 16);
      int ref_sum = 0;
      for (int i = 0; i < 256; ++i) ref_sum += pred[i];
      EXPECT_EQ(sad, ref_sum) << plat::cpuLevelName(level);
      // Squared error: exact up to the SSE level, nested from SSE2 (and plain).
      int ssd = t.ssd_halfpel(ref.data(), 1, 1, zero, stride, 16);
      bool ssd_nested = level == L::Plain || level == L::SSE2;
      alignas(16) uint8_t p2[256];
      auto mmx = table(L::MMX);
      mmx.fetch_halfpel_pred(p2, ref.data(), 1, 1, stride, 16);  // exact samples
      if (!ssd_nested) {
        int s = 0;
        for (int i = 0; i < 256; ++i) s += p2[i] * p2[i];
        EXPECT_EQ(ssd, s);
      } else {
        int s = 0;
        for (int i = 0; i < 256; ++i) s += pred[i] * pred[i];
        EXPECT_EQ(ssd, s);
      }
    }
  }
}

TEST(HalfSampleRounding, BidirectionalNineByLevel) {
  const int stride = 32;
  const HvCase k = kHvCases[1];  // exact 1, horizontal-first 1, vertical-first 2
  auto ref = tiled(k, stride, 24);
  alignas(16) uint8_t fixed[256] = {};
  alignas(16) uint8_t cur[16 * 32] = {};
  for (L level : {L::Plain, L::MMX, L::SSE, L::SSE2}) {
    if (level > plat::detectedCpuLevel()) continue;
    auto t = table(level);
    uint16_t out[12];
    // Trial (x + 1, y + 1) of (0, 0) is HV at the a-sample position.
    t.sad_bidir_3x3(fixed, ref.data(), 0, 0, cur, stride, 2, out);
    int p0;
    if (level == L::MMX) {
      p0 = k.exact;
    } else if (level == L::SSE) {
      p0 = k.vertical_first;
    } else {
      p0 = k.nested;
    }
    // The HV trial's SAD against a zero block, sample by sample from the
    // level's rule with q = (p + 0 + 1) >> 1; sample 0 is the case itself.
    int expect = 0;
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < 16; ++i) {
        const uint8_t* p = ref.data() + r * stride + i;
        int a = p[0], b = p[1], c = p[stride], d = p[stride + 1];
        int v = level == L::MMX   ? (a + b + c + d + 2) >> 2
                : level == L::SSE ? (((a + c + 1) >> 1) + ((b + d + 1) >> 1) + 1) >> 1
                                  : (((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1;
        if (r == 0 && i == 0) {
          EXPECT_EQ(v, p0);
        }
        expect += (v + 1) >> 1;
      }
    EXPECT_EQ(out[4 * 1 + 1], expect) << plat::cpuLevelName(level);
  }
}

TEST(HalfSampleRounding, SseBidirectionalIsNestedOnlyWhenOneSideIsHv) {
  const int stride = 32;
  const HvCase k = kHvCases[0];  // exact 0, nested 1
  auto ref = tiled(k, stride, 20);
  std::vector<uint8_t> flat(stride * 20, 0);
  alignas(16) uint8_t cur[16 * 32] = {};
  const auto sse = table(L::SSE), mmx = table(L::MMX), plain = table(L::Plain);
  // Both HV: SSE exact (= MMX).
  EXPECT_EQ(sse.sad_bidir_halfpel(ref.data(), 1, 1, ref.data(), 1, 1, cur, stride, 16),
            mmx.sad_bidir_halfpel(ref.data(), 1, 1, ref.data(), 1, 1, cur, stride, 16));
  EXPECT_NE(plain.sad_bidir_halfpel(ref.data(), 1, 1, ref.data(), 1, 1, cur, stride, 16),
            mmx.sad_bidir_halfpel(ref.data(), 1, 1, ref.data(), 1, 1, cur, stride, 16));
  // One HV (against a flat zero reference at F): SSE nested (= plain).
  EXPECT_EQ(sse.sad_bidir_halfpel(ref.data(), 1, 1, flat.data(), 0, 0, cur, stride, 16),
            plain.sad_bidir_halfpel(ref.data(), 1, 1, flat.data(), 0, 0, cur, stride, 16));
  EXPECT_NE(sse.sad_bidir_halfpel(ref.data(), 1, 1, flat.data(), 0, 0, cur, stride, 16),
            mmx.sad_bidir_halfpel(ref.data(), 1, 1, flat.data(), 0, 0, cur, stride, 16));
}

TEST(BlockMatching, Extremes) {
  alignas(16) uint8_t white[16 * 16], black[16 * 16];
  std::memset(white, 255, sizeof white);
  std::memset(black, 0, sizeof black);
  for (L level : {L::Plain, L::MMX, L::SSE, L::SSE2}) {
    if (level > plat::detectedCpuLevel()) continue;
    auto t = table(level);
    EXPECT_EQ(t.sad_16x16(black, white, 16), 65280);
    EXPECT_EQ(t.sad_16x8(black, white, 16), 32640);
    EXPECT_EQ(t.ssd_halfpel(black, 0, 0, white, 16, 16), 16646400);
    EXPECT_EQ(t.ssd_bidir_halfpel(black, 0, 0, black, 0, 0, white, 16, 16), 16646400);
  }
}

TEST(BlockMatching, SelfMatchAndEquivalences) {
  const Picture pic(64, 48, 9);
  std::vector<uint8_t> storage(64 * 48 + 16);
  uint8_t* p = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
  std::memcpy(p, pic.px.data(), 64 * 48);
  for (L level : {L::Plain, L::MMX, L::SSE, L::SSE2}) {
    if (level > plat::detectedCpuLevel()) continue;
    auto t = table(level);
    const uint8_t* cur = p + 16 * 64 + 32;
    EXPECT_EQ(t.sad_halfpel(p, 64, 32, cur, 64, 16), 0);
    EXPECT_EQ(t.sad_halfpel(p, 20, 14, cur, 64, 16), t.sad_16x16(p + 7 * 64 + 10, cur, 64));
    EXPECT_EQ(t.sad_halfpel(p, 20, 14, cur, 64, 8), t.sad_16x8(p + 7 * 64 + 10, cur, 64));
    for (auto [x, y] : {std::pair{21, 14}, {20, 15}, {21, 15}}) {
      // Equal references give the single-reference value, except at the
      // SSE level for HV, where the two rows round HV differently.
      if (!(level == L::SSE && (x & y & 1))) {
        EXPECT_EQ(t.sad_bidir_halfpel(p, x, y, p, x, y, cur, 64, 16),
                  t.sad_halfpel(p, x, y, cur, 64, 16))
            << plat::cpuLevelName(level);
      }
      EXPECT_EQ(t.sad_bidir_halfpel(p, x, y, p, 7, 3, cur, 64, 16),
                t.sad_bidir_halfpel(p, 7, 3, p, x, y, cur, 64, 16));
      EXPECT_EQ(t.ssd_bidir_halfpel(p, x, y, p, 7, 3, cur, 64, 8),
                t.ssd_bidir_halfpel(p, 7, 3, p, x, y, cur, 64, 8));
    }
  }
}

TEST(BlockMatching, FetchWritesOnlyItsRows) {
  const Picture pic(64, 48, 4);
  for (L level : {L::Plain, L::SSE2}) {
    if (level > plat::detectedCpuLevel()) continue;
    auto t = table(level);
    mve_test::Guarded dst(256);
    std::memset(dst.data(), 0xEE, 256);
    t.fetch_halfpel_pred(dst.data(), pic.px.data(), 9, 7, 64, 8);
    for (int i = 128; i < 256; ++i) ASSERT_EQ(dst.data()[i], 0xEE);
    EXPECT_TRUE(dst.guards_intact());
  }
}

}  // namespace
