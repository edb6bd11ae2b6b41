// Forward DCT against the exact transform in double precision: output is
// 16 x F(v, h) stored at entry 8h + v (transposed).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "mve_routines.h"

namespace {

// Separable exact DCT-II with the ISO normalisation, scaled by 16.
void exact_scaled_dct(const int16_t in[64], double out[64]) {
  static const auto basis = [] {
    std::array<std::array<double, 8>, 8> c{};
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 8; ++k)
      for (int x = 0; x < 8; ++x)
        c[k][x] = (k ? 0.5 : 0.5 * std::sqrt(0.5)) * std::cos((2 * x + 1) * k * pi / 16);
    return c;
  }();
  double rows[8][8];  // rows[y][h]
  for (int y = 0; y < 8; ++y)
    for (int h = 0; h < 8; ++h) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += basis[h][x] * in[8 * y + x];
      rows[y][h] = s;
    }
  for (int h = 0; h < 8; ++h)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += basis[v][y] * rows[y][h];
      out[8 * h + v] = 16 * s;
    }
}

class Fdct : public ::testing::TestWithParam<plat::CpuLevel> {
 protected:
  void SetUp() override {
    if (GetParam() > plat::detectedCpuLevel()) GTEST_SKIP();
    mve_select_routines(GetParam(), &t);
  }
  mve_routines t{};
};

// The fixed-point flow graph stays within 8 units of 16 x F (about 7.7 at
// worst on ramps) with a mean error of about 1.6 units on random blocks.
TEST_P(Fdct, StaysCloseToTheExactScaledTransform) {
  std::mt19937 rng(7);
  const int blocks = 12000;
  for (int kind = 0; kind < 3; ++kind) {
    double total = 0, worst = 0;
    for (int b = 0; b < blocks; ++b) {
      alignas(16) int16_t blk[64];
      // Residuals, level-shifted samples, smooth ramps.
      std::uniform_int_distribution<int> d(kind == 1 ? -128 : -255, kind == 1 ? 127 : 255);
      int gx = int(rng() % 61) - 30, gy = int(rng() % 61) - 30, base = d(rng);
      for (int i = 0; i < 64; ++i) {
        if (kind == 2)
          blk[i] = int16_t(std::clamp(base + gx * (i % 8) + gy * (i / 8), -255, 255));
        else
          blk[i] = int16_t(d(rng));
      }
      double ref[64];
      exact_scaled_dct(blk, ref);
      t.fdct(blk);
      for (int i = 0; i < 64; ++i) {
        double e = std::fabs(blk[i] - ref[i]);
        total += e;
        worst = std::max(worst, e);
      }
    }
    EXPECT_LT(worst, 8.0) << "kind " << kind;
    if (kind < 2) {
      EXPECT_LT(total / (64.0 * blocks), 1.7) << "kind " << kind;
    }
  }
}

TEST_P(Fdct, ConstantBlockGivesOnlyDc) {
  for (int k : {-255, -128, -1, 0, 1, 77, 127, 255}) {
    alignas(16) int16_t blk[64];
    std::fill(blk, blk + 64, int16_t(k));
    t.fdct(blk);
    EXPECT_EQ(blk[0], 128 * k);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(blk[i], 0) << "k " << k << " entry " << i;
  }
}

// Every row equal: only horizontal frequencies, which sit at entries 8h.
TEST_P(Fdct, HorizontalVariationLandsInTransposedColumn) {
  alignas(16) int16_t blk[64];
  const int row[8] = {-200, -90, 13, 255, 40, -7, 100, -255};
  for (int i = 0; i < 64; ++i) blk[i] = int16_t(row[i % 8]);
  t.fdct(blk);
  for (int i = 0; i < 64; ++i)
    if (i % 8) {
      EXPECT_EQ(blk[i], 0) << i;
    }
  EXPECT_NE(blk[8], 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, Fdct,
                         ::testing::Values(plat::CpuLevel::Plain, plat::CpuLevel::SSE2),
                         [](const auto& info) {
                           return std::string(plat::cpuLevelName(info.param));
                         });

}  // namespace
