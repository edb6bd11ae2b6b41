// The block kernels against measures written out in full: the Hadamard
// sums as matrix products, the selectors from their formulas, and the
// extreme blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "kernels/dist_select.h"
#include "support/avce_routines.h"

namespace {

struct Blocks {
  alignas(16) uint8_t a[256];
  alignas(16) uint8_t b[256];
};

// Sum of |H D H^T| with H the n-point Sylvester Hadamard matrix.
int32_t hadamard_sum(const uint8_t* a, const uint8_t* b, int n) {
  // The sign is the parity of the bits i and j share: h(3, 1) shares one bit and is -1, h(3, 3)
  // shares two and is +1.
  auto h = [](int i, int j) { return __builtin_popcount(i & j) & 1 ? -1 : 1; };
  int32_t s = 0;
  for (int u = 0; u < n; ++u)
    for (int v = 0; v < n; ++v) {
      int32_t c = 0;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) c += h(u, y) * (a[16 * y + x] - b[16 * y + x]) * h(v, x);
      // No normalisation: the kernels are expected to return this raw sum, so a lone difference of
      // 1 in a 4x4 block counts 16.
      s += std::abs(c);
    }
  return s;
}

int32_t sad(const uint8_t* a, const uint8_t* b, int w, int h) {
  int32_t s = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s += std::abs(a[16 * y + x] - b[16 * y + x]);
  return s;
}

int32_t ssd(const uint8_t* a, const uint8_t* b, int w, int h) {
  int32_t s = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s += (a[16 * y + x] - b[16 * y + x]) * (a[16 * y + x] - b[16 * y + x]);
  return s;
}

// The selectors' value from the measures, for kinds 0..3 where defined.
int32_t dist_ref(const uint8_t* a, const uint8_t* b, int w, int h, int kind) {
  // Blocks with a 16-sample side are the sum of their 8x8 parts, each rounded by itself; rounding
  // once over the total could give other values for kinds 2 and 3.
  if (w == 16 || h == 16) {
    int32_t s = 0;
    for (int y = 0; y < h; y += 8)
      for (int x = 0; x < w; x += 8) s += dist_ref(a + 16 * y + x, b + 16 * y + x, 8, 8, kind);
    return s;
  }
  if (kind == 0) return sad(a, b, w, h);
  if (kind == 1) return ssd(a, b, w, h);
  // Reads a full 8x8 whatever w and h say, so callers must not ask for kind 3 on smaller shapes.
  if (kind == 3) return (hadamard_sum(a, b, 8) + 1) >> 1;
  // An 8x8 block pools its four 4x4 sums before the offset, so 60 is subtracted once: for equal
  // blocks -60 / 2.8 = -21.4, truncated toward zero to -21.
  if (w == 8 && h == 8) {
    int32_t s = 0;
    for (int y = 0; y < 8; y += 4)
      for (int x = 0; x < 8; x += 4) s += hadamard_sum(a + 16 * y + x, b + 16 * y + x, 4);
    return int32_t(std::trunc((s - 60) / 2.8));
  }
  // Below 8x8 the offset and the truncation apply to each 4x4 separately.
  int32_t s = 0;
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4)
      s += int32_t(std::trunc((hadamard_sum(a + 16 * y + x, b + 16 * y + x, 4) - 60) / 2.8));
  return s;
}

typedef int32_t (*dist_fn)(const uint8_t*, const uint8_t*, int32_t);
struct Sel {
  dist_fn fn;
  int w, h;
};
// The order is significant: EdgeCases pairs its expected values with these entries by index.
const Sel kSelectors[] = {{dist_blk_4x4, 4, 4},    {dist_blk_8x4, 8, 4},   {dist_blk_4x8, 4, 8},
                          {dist_blk_8x8, 8, 8},    {dist_blk_8x16, 8, 16}, {dist_blk_16x8, 16, 8},
                          {dist_blk_16x16, 16, 16}};

TEST(AvceBlockKernels, HadamardSumsEqualTheMatrixProducts) {
  const avce_block_kernels& k = avce_rt().block;
  std::mt19937 rng(5);
  Blocks m;
  for (int trial = 0; trial < 200; ++trial) {
    for (int i = 0; i < 256; ++i) {
      // Every third trial uses only 0 and 255, so differences are -255, 0 or 255 and push the
      // transforms' intermediate sums towards their limits.
      m.a[i] = uint8_t(trial % 3 == 0 ? (rng() & 1) * 255 : rng() & 255);
      m.b[i] = uint8_t(trial % 3 == 0 ? (rng() & 1) * 255 : rng() & 255);
    }
    ASSERT_EQ(hadamard_sum(m.a, m.b, 4), k.satd_blk_4x4(m.a, m.b));
    ASSERT_EQ(hadamard_sum(m.a, m.b, 8), k.satd8_blk_8x8(m.a, m.b));
    int32_t four = 0, eight = 0;
    for (int i = 0; i < 8; ++i) {
      // Walks the 4x4 blocks two to a row: i = 3 gives 64 + 4 = 68, row 4, column 4. The first
      // four cover the 8x8 and all eight the 8x16.
      const int off = 64 * (i / 2) + 4 * (i % 2);
      if (i < 4) four += hadamard_sum(m.a + off, m.b + off, 4);
      eight += hadamard_sum(m.a + off, m.b + off, 4);
    }
    ASSERT_EQ(four, k.satd_blk_8x8(m.a, m.b));
    ASSERT_EQ(eight, k.satd_blk_8x16(m.a, m.b));
    alignas(16) int16_t d[64];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) d[16 * y + x] = int16_t(m.a[16 * y + x] - m.b[16 * y + x]);
    alignas(16) int32_t h[64];
    k.hadamard_4x4(h, d);
    int32_t sum = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) sum += d[16 * y + x];
    // Only coefficient 0 is pinned to a place, as the plain sum of the differences; the others are
    // checked just through their absolute sum, so their order is free.
    EXPECT_EQ(sum, h[0]);
    ASSERT_EQ(hadamard_sum(m.a, m.b, 4), k.sum_abs_4x4(h));
  }
}

// The intra 16x16 cost on residuals worked by hand: a flat residual has
// only its DC transform's coefficient 0 (64 |v|); a single differing
// sample gives its block 16 |v| less its coefficient 0 |v|, and the DC
// transform the block's coefficient 0 over 4, truncated toward zero.
TEST(AvceBlockKernels, Intra16x16HadamardCostOnWorkedResiduals) {
  struct Case {
    int flat;        // residual of every sample
    int at, single;  // one more sample's residual, at sample `at`
    int32_t cost;
  };
  // For residual -5 at sample 68: 16 * 5 - 5 = 75 from its block, and -5 / 4 truncates to -1,
  // which the DC transform spreads over 16 coefficients, adding 16. Residual -1 truncates to 0
  // there, leaving 15.
  const Case cases[] = {
      {3, 0, 0, 192},       {-3, 0, 0, 192}, {0, 0, -1, 15}, {0, 16 * 4 + 4, -5, 75 + 16},
      {0, 255, 4, 60 + 16}, {0, 0, 0, 0},
  };
  const avce_block_kernels& k = avce_rt().block;
  for (const Case& c : cases) {
    Blocks m;
    for (int i = 0; i < 256; ++i) m.a[i] = uint8_t(100 + c.flat), m.b[i] = 100;
    m.a[c.at] = uint8_t(m.a[c.at] + c.single);
    EXPECT_EQ(c.cost, k.hadamard_cost_16x16(m.a, m.b)) << c.flat << " " << c.at << " " << c.single;
  }
}

TEST(AvceBlockKernels, SelectorsFollowTheirFormulas) {
  std::mt19937 rng(9);
  Blocks m;
  for (int trial = 0; trial < 40; ++trial) {
    for (int i = 0; i < 256; ++i) {
      m.a[i] = uint8_t(rng() & 255);
      // Odd trials keep b within 3 of a, modulo 256, to bring in small sums nearer the offset of
      // kind 2.
      m.b[i] = uint8_t(trial & 1 ? (m.a[i] + (rng() % 7) - 3) & 255 : rng() & 255);
    }
    for (const Sel& s : kSelectors)
      for (int kind = 0; kind < 4; ++kind) {
        if (kind == 3 && s.w * s.h < 64) continue;
        // Bit 0x40 is set beside the kind to check that it does not change the result.
        ASSERT_EQ(dist_ref(m.a, m.b, s.w, s.h, kind), s.fn(m.a, m.b, 0x40 | kind))
            << s.w << "x" << s.h << " kind " << kind;
      }
  }
}

// A preset may name kind 3 for blocks below 8x8 or a kind above 3: the
// former takes kind 2, the latter SAD, never an undefined value.
TEST(AvceBlockKernels, UndefinedKindsFallBack) {
  std::mt19937 rng(3);
  Blocks m;
  for (int i = 0; i < 256; ++i) m.a[i] = uint8_t(rng()), m.b[i] = uint8_t(rng());
  for (const Sel& s : kSelectors) {
    if (s.w * s.h < 64) {
      EXPECT_EQ(s.fn(m.a, m.b, 2), s.fn(m.a, m.b, 3)) << s.w << "x" << s.h;
    }
    for (int kind = 4; kind < 16; ++kind)
      EXPECT_EQ(sad(m.a, m.b, s.w, s.h), s.fn(m.a, m.b, kind)) << s.w << "x" << s.h;
  }
}

TEST(AvceBlockKernels, EdgeCases) {
  const avce_block_kernels& k = avce_rt().block;
  Blocks m;
  std::fill(std::begin(m.a), std::end(m.a), 77);
  std::fill(std::begin(m.b), std::end(m.b), 77);
  // -21 for each separately truncated unit: one for 4x4 and 8x8, two for 8x4, 4x8, 8x16 and 16x8,
  // four for 16x16.
  const int32_t kind2[] = {-21, -42, -42, -21, -42, -42, -84};
  for (size_t i = 0; i < std::size(kSelectors); ++i) {
    EXPECT_EQ(0, kSelectors[i].fn(m.a, m.b, 0));
    EXPECT_EQ(0, kSelectors[i].fn(m.a, m.b, 1));
    EXPECT_EQ(kind2[i], kSelectors[i].fn(m.a, m.b, 2)) << i;
  }
  EXPECT_EQ(0, dist_blk_8x8(m.a, m.b, 3));
  std::fill(std::begin(m.a), std::end(m.a), 0);
  std::fill(std::begin(m.b), std::end(m.b), 255);
  EXPECT_EQ(65280, k.sad_blk_16x16(m.a, m.b));
  EXPECT_EQ(16646400, k.ssd_blk_16x16(m.a, m.b));
  alignas(16) int16_t d[256];
  k.diff_blk_4x4(d, m.a, m.b);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(-255, d[16 * y + x]);
  std::fill(std::begin(m.a), std::end(m.a), 100);
  std::fill(std::begin(m.b), std::end(m.b), 100);
  // One sample off by 1 enters every coefficient as +1 or -1, so the sum is 16 wherever it sits;
  // it is put back before the next position.
  for (int pos = 0; pos < 16; ++pos) {
    const int at = 16 * (pos / 4) + pos % 4;
    m.a[at] = 101;
    EXPECT_EQ(16, k.satd_blk_4x4(m.a, m.b)) << pos;
    m.a[at] = 100;
  }
}

}  // namespace
