/*
 * Checks the TNS helpers against closed-form values and one synthetic signal. The weight rows are
 * compared with their formula, the Levinson recursion runs on silence and on a first-order
 * recursive signal, and quantisation is carried there and back. The tests share no data of their
 * own, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decoder/spectral.h"

namespace {

TEST(AacTnsTools, WeightRowsAreNormalisedHammingRows) {
  const float nine[9] = {0.018182f, 0.048802f, 0.122727f, 0.196652f, 0.227273f,
                         0.196652f, 0.122727f, 0.048802f, 0.018182f};
  const float* row = tns_weight_row(4);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(row[i], nine[i], 1e-6);
  // The centre tap is 1 / (1.08h + 0.08), so h = 8 gives 1 / 8.72 = 0.114679.
  const float centres[3] = {0.114679f, 0.076687f, 0.057604f};
  for (int r = 0; r < 3; ++r) {
    const int h = 8 + 4 * r;
    const float* w = tns_weight_row(h);
    double sum = 0;
    for (int i = 0; i <= 2 * h; ++i) sum += w[i];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(w[h], centres[r], 1e-6);
  }
}

TEST(AacTnsTools, LevinsonOnSilenceAndOnAnAutoregressiveSignal) {
  std::vector<float> zero(256, 0.0f), energy(256, 0.0f);
  float k[9];
  EXPECT_EQ(tns_levinson(k, 256, 8, zero.data(), energy.data(), 1e-9f), 1.0f);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(k[i], 0.0f);
  // x[i] = 0.9 x[i-1] + e: the first reflection coefficient is near -0.9
  // (prediction error filter sign), the gain well above 1.
  std::vector<float> x(512), e(512, 1.0f);
  // The fixed seed repeats the same noise on each run; the product wraps modulo 2^32 and the
  // signed cast scales it to -1..1.
  unsigned s = 1;
  float prev = 0;
  for (auto& v : x) {
    s = s * 1664525u + 1013904223u;
    prev = 0.9f * prev + (static_cast<int>(s) / 2147483648.0f);
    v = prev;
  }
  const float gain = tns_levinson(k, 512, 4, x.data(), e.data(), 1e-9f);
  EXPECT_NEAR(k[1], -0.9f, 0.05f);
  EXPECT_GT(gain, 3.0f);
}

TEST(AacTnsTools, QuantiseAndDequantiseReflection) {
  const float k[5] = {1.0f, 0.5f, -0.3f, 0.0f, 0.0f};
  int32_t idx[4], order = -1, fits = -1;
  tns_quantise_reflection(4, k, idx, &order, &fits, 4);
  EXPECT_EQ(order, 2);
  float back[5];
  tns_dequantise_reflection(back, idx, 4, 4);
  EXPECT_EQ(back[0], 1.0f);
  // 0.5 lies 2.5 steps from zero, midway between indices 2 (0.4067) and 3 (0.5878). Either choice
  // is within 0.1, but a tighter tolerance would fail.
  EXPECT_NEAR(back[1], 0.5f, 0.1f);
  EXPECT_NEAR(back[2], -0.3f, 0.1f);
  EXPECT_EQ(fits, (idx[0] >= -4 && idx[0] <= 3 && idx[1] >= -4 && idx[1] <= 3) ? 1 : 0);
}

TEST(AacTnsTools, BandSumsMinimaAndReflectionToDirect) {
  const float src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int32_t ends[3] = {2, 5, 8};
  float sums[3];
  EXPECT_EQ(tns_band_sums(3, sums, src, ends), 36.0f);
  EXPECT_EQ(sums[1], 12.0f);
  const float values[4] = {4, 1, 3, 2};
  const int32_t endsB[4] = {2, 4, 6, 8};
  const int32_t endsA[2] = {3, 8};
  float minima[2];
  tns_scaled_band_minima(2, minima, values, endsA, endsB);
  EXPECT_EQ(minima[0], 3.0f * 1.0f);
  EXPECT_EQ(minima[1], 5.0f * 1.0f);
  const float kk[3] = {0, 0.5f, 0.25f};
  float a[3];
  const float g = tns_reflection_to_direct(a, kk, 2);
  EXPECT_FLOAT_EQ(a[1], 0.5f + 0.25f * 0.5f);
  // Step two adds k2 * k1 to a[1], giving 0.625, while a[2] is k2 itself.
  EXPECT_FLOAT_EQ(a[2], 0.25f);
  EXPECT_FLOAT_EQ(g, 1.0f / ((1 - 0.25f) * (1 - 0.0625f)));
}

}  // namespace
