// Every member of the engine's routine table against the plain member, bit
// for bit, at each level this processor runs. The families add their cases
// here as they join the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "plat/cpu.h"
#include "support/avce_routines.h"

namespace {

TEST(AvceMemberCheck, TablesFillForEveryLevel) {
  plat::CpuLevel levels[5];
  int n = plat::availableCpuLevels(levels);
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) {
    avce_routines t;
    avce_select_routines(levels[i], &t);
    EXPECT_EQ(levels[i], t.level);
  }
  EXPECT_EQ(plat::cpuLevel(), avce_rt().level);
}

}  // namespace

namespace {

// The deblocking kernels on random rows around their thresholds, with
// guard bytes on every side and strides of several widths.
TEST(AvceMemberCheck, DeblockKernelsEqualPlain) {
  avce_routines plain;
  avce_select_routines(plat::CpuLevel::Plain, &plain);
  plat::CpuLevel levels[5];
  const int n = plat::availableCpuLevels(levels);
  std::mt19937 rng(11);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int li = 0; li < n; ++li) {
    avce_routines t;
    avce_select_routines(levels[li], &t);
    SCOPED_TRACE(plat::cpuLevelName(levels[li]));
    for (int trial = 0; trial < 3000; ++trial) {
      const int stride = 16 + 8 * rnd(0, 4) + rnd(0, 7);
      const int offset = rnd(0, 7);
      const int alpha = rnd(0, 255), beta = rnd(0, 18);
      int8_t tc[4];
      for (int8_t& v : tc) v = int8_t(rnd(0, 3) == 0 ? -1 : rnd(0, 26));
      std::vector<uint8_t> a(size_t(stride) * 16 + 64);
      const int base = rnd(0, 255);
      for (uint8_t& v : a) {
        const int spread = rnd(0, 1) ? alpha : beta;
        v = uint8_t(std::clamp(base + rnd(-spread, spread), 0, 255));
      }
      std::vector<uint8_t> b = a;
      uint8_t* qa = a.data() + 4 * stride + offset + 8;
      uint8_t* qb = b.data() + 4 * stride + offset + 8;
      uint8_t* va = a.data() + 8 + offset;  // vertical edges: 16 rows of 8
      uint8_t* vb = b.data() + 8 + offset;
      switch (trial % 7) {
        case 5:
          plain.deblock.chroma_v(va, stride / 2 + 8, alpha, beta, tc);
          t.deblock.chroma_v(vb, stride / 2 + 8, alpha, beta, tc);
          break;
        case 6:
          plain.deblock.chroma_v_intra(va, stride / 2 + 8, alpha, beta);
          t.deblock.chroma_v_intra(vb, stride / 2 + 8, alpha, beta);
          break;
        case 3:
          plain.deblock.luma_v(va, stride / 2 + 8, alpha, beta, tc);
          t.deblock.luma_v(vb, stride / 2 + 8, alpha, beta, tc);
          break;
        case 4:
          plain.deblock.luma_v_intra(va, stride / 2 + 8, alpha, beta);
          t.deblock.luma_v_intra(vb, stride / 2 + 8, alpha, beta);
          break;
        case 0:
          plain.deblock.luma_h(qa, stride, alpha, beta, tc);
          t.deblock.luma_h(qb, stride, alpha, beta, tc);
          break;
        case 1:
          plain.deblock.luma_h_intra(qa, stride, alpha, beta);
          t.deblock.luma_h_intra(qb, stride, alpha, beta);
          break;
        default:
          plain.deblock.chroma_h(qa, stride, alpha, beta, tc);
          t.deblock.chroma_h(qb, stride, alpha, beta, tc);
          break;
      }
      ASSERT_EQ(a, b) << "trial " << trial;
    }
  }
}

}  // namespace
