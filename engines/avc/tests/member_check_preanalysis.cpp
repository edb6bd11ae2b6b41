// The pre-analysis's quadrant-SAD kernels against the plain members, and
// the plain members against the block kernels' whole-block SADs they stand
// in for.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "plat/cpu.h"
#include "support/avce_routines.h"
#include "tests/routine_levels.h"

namespace {

// Samples at random, or pinned to the ends where a wide sum could overflow
// or a rounding mean could carry.
void fill_block(uint8_t* p, size_t n, std::mt19937& rng, int kind) {
  // Kind 0 draws from the full range, kind 1 picks 0 or 255, and any other kind writes 255
  // throughout.
  std::uniform_int_distribution<int> any(0, 255), bit(0, 1);
  for (size_t i = 0; i < n; ++i)
    p[i] = kind == 0 ? uint8_t(any(rng)) : kind == 1 ? uint8_t(bit(rng) ? 255 : 0) : uint8_t(255);
}

// Each trial first ties the plain results to whole-block SADs and to a mean worked out by hand,
// then holds every other level to those plain results.
TEST(AvceMemberCheck, PreanalysisQuadrantSadsEqualPlain) {
  const avce_test::RoutineLevels levels;
  const avce_pa_kernels& plain = levels.plain.pa;
  const avce_block_kernels& block = levels.plain.block;
  std::mt19937 rng(29);
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE(trial);
    // The test for 5 comes first: trial 17 is of kind 2, but trial 85 is of kind 1.
    const int kind = trial % 5 == 0 ? 1 : trial % 17 == 0 ? 2 : 0;
    const int32_t sa = 16 + int32_t(rng() % 64), sb = 16 + int32_t(rng() % 64);
    const size_t oa = rng() % 16, ob = rng() % 16;
    // Sixteen full strides after the offset are just enough for 16 rows of 16 samples, as no
    // stride is below 16.
    std::vector<uint8_t> a(oa + size_t(sa) * 16), b(ob + size_t(sb) * 16);
    alignas(32) uint8_t src[256], p0[256], p1[256];
    fill_block(a.data(), a.size(), rng, kind);
    // In kind 2 the first source is all 255 while this one is noise and src a mix of 0 and 255, so
    // the SADs do not collapse to a constant.
    fill_block(b.data(), b.size(), rng, kind == 2 ? 0 : kind);
    fill_block(src, 256, rng, kind == 2 ? 1 : kind);
    fill_block(p0, 256, rng, kind);
    fill_block(p1, 256, rng, kind);

    int32_t q[4], mean_q[4], avg_q[4];
    alignas(32) uint8_t mean[256];
    plain.quad_sad_16x16(src, p0, q);
    // The quadrants run in raster order: the first two make the top half, 1 and 3 the right half,
    // and offset 136 = 16 * 8 + 8 starts the last.
    EXPECT_EQ(block.sad_blk_16x16(src, p0), q[0] + q[1] + q[2] + q[3]);
    EXPECT_EQ(block.sad_blk_16x8(src, p0), q[0] + q[1]);
    EXPECT_EQ(block.sad_blk_8x16(src + 8, p0 + 8), q[1] + q[3]);
    EXPECT_EQ(block.sad_blk_8x8(src + 136, p0 + 136), q[3]);
    plain.avg2_quad_sad_16x16(mean, a.data() + oa, sa, b.data() + ob, sb, src, mean_q);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x)
        ASSERT_EQ((a[oa + size_t(sa * y + x)] + b[ob + size_t(sb * y + x)] + 1) >> 1,
                  mean[16 * y + x]);
    plain.avg_quad_sad_16x16(p0, p1, src, avg_q);

    for (const avce_routines& t : levels.others) {
      SCOPED_TRACE(plat::cpuLevelName(t.level));
      // One array serves all three calls, so each result is compared before the next call
      // overwrites it.
      int32_t got[4];
      t.pa.quad_sad_16x16(src, p0, got);
      EXPECT_EQ(0, std::memcmp(q, got, sizeof q));
      alignas(32) uint8_t dst[256];
      t.pa.avg2_quad_sad_16x16(dst, a.data() + oa, sa, b.data() + ob, sb, src, got);
      EXPECT_EQ(0, std::memcmp(mean_q, got, sizeof got));
      EXPECT_EQ(0, std::memcmp(mean, dst, sizeof dst));
      t.pa.avg_quad_sad_16x16(p0, p1, src, got);
      EXPECT_EQ(0, std::memcmp(avg_q, got, sizeof got));
    }
  }
}

}  // namespace
