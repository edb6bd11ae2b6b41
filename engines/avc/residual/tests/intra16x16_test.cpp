// Intra 16x16 predictions against the standard's formulas per sample, and
// the mode choice with its three cost methods.
#include "residual/intra16x16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "kernels/dist_select.h"
#include "picture/picture_encoder.h"

namespace {

// Fixture with a picture of 3 x 3 macroblocks whose middle one, mb, is under test, so that
// neighbours at offset -1 lie inside pic. Tests fill pic, set the availability and then predict or
// choose.
struct AvceIntra16x16 : testing::Test {
  std::mt19937 rng{13};
  std::unique_ptr<avce_picture_encoder> pe{new avce_picture_encoder()};
  uint8_t pic[48 * 48];
  const int s = 48;
  uint8_t* mb = pic + 16 * 48 + 16;
  void SetUp() override {
    pe->luma_mid = 128;
    pe->rec_at_mb = {{mb, nullptr, nullptr}, {s, 0, 0}};
    pe->src_at_mb = pe->rec_at_mb;
  }
  void avail(bool lu, bool ll, bool top, bool corner) {
    // Each byte is a row, with the column to the left in bit 0 and the four block columns in bits
    // 1 to 4; byte 4 is the row above. The left side is set in halves, and a prediction from it
    // needs both.
    uint8_t* a = pe->mb.intra_avail;
    for (int r = 0; r < 4; ++r) a[r] = uint8_t(0x1E | ((r < 2 ? lu : ll) ? 1 : 0));
    a[4] = uint8_t((corner ? 1 : 0) | (top ? 0x1E : 0));
  }
  void randomise() {
    // Either noise, or only 0 and 255, which can drive the plane into clipping, or 60 to 67, where
    // costs lie close together.
    const int style = rng() % 3;
    for (uint8_t& v : pic)
      v = uint8_t(style == 0 ? rng() : style == 1 ? (rng() & 1) * 255 : 60 + rng() % 8);
  }
  int ref(int mode, int x, int y, bool left, bool top) const {
    auto P = [&](int px, int py) { return int(mb[py * s + px]); };
    switch (mode) {
      case 0:
        return P(x, -1);
      case 1:
        return P(-1, y);
      case 2: {
        int t = 0, l = 0;
        // Both sums are formed whatever the flags say, since pic holds the samples; an unavailable
        // side is dropped below.
        for (int i = 0; i < 16; ++i) t += P(i, -1), l += P(-1, i);
        // Two sides make 32 samples, hence a shift of 5; one side makes 16, hence 4.
        if (left && top) return (t + l + 16) >> 5;
        if (left) return (l + 8) >> 4;
        if (top) return (t + 8) >> 4;
        return 128;
      }
      default: {
        int h = 0, v = 0;
        for (int k = 0; k <= 7; ++k) {
          // At k = 7 the subtracted sample is the corner (-1, -1), which is why this mode needs
          // it.
          h += (k + 1) * (P(8 + k, -1) - P(6 - k, -1));
          v += (k + 1) * (P(-1, 8 + k) - P(-1, 6 - k));
        }
        const int a = 16 * (P(-1, 15) + P(15, -1));
        const int b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
        return std::clamp((a + b * (x - 7) + c * (y - 7) + 16) >> 5, 0, 255);
      }
    }
  }
};

TEST_F(AvceIntra16x16, PredictionsFollowTheStandard) {
  for (int trial = 0; trial < 400; ++trial) {
    randomise();
    const bool lu = rng() & 1, ll = rng() & 1, top = rng() & 1, corner = rng() & 1;
    avail(lu, ll, top, corner);
    uint8_t flags[4];
    intra16x16_predict_all(pe.get(), flags, mb, s);
    const bool left = lu && ll;
    const uint8_t want[4] = {top, left, 1, left && top && corner};
    for (int m = 0; m < 4; ++m) {
      ASSERT_EQ(want[m], flags[m]) << m;
      // The filler shows that predicting an unavailable mode leaves pred_y alone.
      std::memset(pe->pred_y, 0x77, 256);
      pe->mb.intra16x16_mode = uint8_t(m);
      intra16x16_predict(pe.get(), mb, s);
      for (int i = 0; i < 256; ++i) {
        if (want[m]) {
          ASSERT_EQ(ref(m, i % 16, i / 16, left, top), pe->intra16x16_pred[m][i]) << "mode " << m;
          ASSERT_EQ(pe->intra16x16_pred[m][i], pe->pred_y[i]);
        } else {
          ASSERT_EQ(0x77, pe->pred_y[i]);  // unchanged
        }
      }
    }
  }
}

// The engine's transform cost written out: Hadamard magnitudes of each 4x4
// residual block but its DC, then those of the transformed DCs / 4.
int32_t transform_cost(const uint8_t* src, const uint8_t* pred) {
  auto hadamard = [](const int* in, int* out) {
    // The sign is the parity of the bits that i and j share. This orders the rows differently from
    // a frequency order, but a sum of magnitudes does not depend on that, and index 0 is still the
    // DC.
    auto h = [](int i, int j) { return __builtin_popcount(i & j) & 1 ? -1 : 1; };
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 4; ++v) {
        int c = 0;
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) c += h(u, y) * in[4 * y + x] * h(v, x);
        out[4 * u + v] = c;
      }
  };
  int cost = 0, dc[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      int d[16], h[16];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          d[4 * y + x] = src[16 * (4 * i + y) + 4 * j + x] - pred[16 * (4 * i + y) + 4 * j + x];
      hadamard(d, h);
      for (int k = 1; k < 16; ++k) cost += std::abs(h[k]);
      dc[4 * i + j] = h[0] / 4;
    }
  int h[16];
  hadamard(dc, h);
  for (int v : h) cost += std::abs(v);
  return cost;
}

TEST_F(AvceIntra16x16, ChoiceUsesTheDecisionByte) {
  for (int trial = 0; trial < 60; ++trial) {
    randomise();
    for (int i = 0; i < 256; ++i) pe->src_y[i] = uint8_t(mb[(i / 16) * s + i % 16] + rng() % 9);
    avail(true, true, true, true);
    for (int e : {0x40, 0x41, 0x42, 0x43, 0x60, 0x62}) {
      pe->intra_effort[2] = uint8_t(e);
      const int32_t got = intra16x16_choose(pe.get());
      int32_t best = 1 << 30, mode = -1;
      for (int m = 0; m < 4; ++m) {
        // The predictions compared here are those the choose call has just left in
        // intra16x16_pred, so it must run first.
        const int32_t c = e == 0x42 ? transform_cost(pe->src_y, pe->intra16x16_pred[m])
                                    : dist_blk_16x16(pe->src_y, pe->intra16x16_pred[m], e);
        // The strict comparison keeps the lower mode on a tie.
        if (c < best) best = c, mode = m;
      }
      EXPECT_EQ(mode, pe->mb.intra16x16_mode) << std::hex << e;
      // The transform cost is halved and raised by 100 only after the best mode has been found on
      // full values.
      EXPECT_EQ(e == 0x42 ? (best >> 1) + 100 : best, got) << std::hex << e;
    }
  }
}

TEST_F(AvceIntra16x16, EdgeCases) {
  randomise();
  std::memset(pe->src_y, 90, 256);
  avail(false, false, false, false);
  pe->intra_effort[2] = 0x40;
  EXPECT_EQ(256 * 38, intra16x16_choose(pe.get()));  // DC 128 against 90
  EXPECT_EQ(2, pe->mb.intra16x16_mode);
  uint8_t flags[4];
  avail(true, true, false, false);
  intra16x16_predict_all(pe.get(), flags, mb, s);
  EXPECT_EQ(0, flags[0]);
  EXPECT_EQ(1, flags[1]);
  EXPECT_EQ(0, flags[3]);
  // Flat neighbours: vertical and DC tie and vertical wins; the plane is v.
  std::memset(pic, 70, sizeof(pic));
  avail(true, true, true, true);
  std::memset(pe->src_y, 70, 256);
  EXPECT_EQ(0, intra16x16_choose(pe.get()));
  EXPECT_EQ(0, pe->mb.intra16x16_mode);
  // Both slopes are 0 and a is 16 x 140 = 2240, so each sample is (2240 + 16) >> 5 = 70.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(70, pe->intra16x16_pred[3][i]);
  // The transform cost of a prediction equal to the source is 0: result 100.
  pe->intra_effort[2] = 0x42;
  EXPECT_EQ(100, intra16x16_choose(pe.get()));
  // A block's Hadamard DC of -7 counts -1 (toward zero), not -2.
  for (int i = 0; i < 7; ++i) pe->src_y[16 * (i / 4) + i % 4] = 69;
  avail(false, false, false, false);
  std::memset(pic, 70, sizeof(pic));
  // With no neighbour available DC predicts luma_mid. At 70 this equals the DC prediction left by
  // the call above, which is why transform_cost can read it before the next choose.
  pe->luma_mid = 70;
  const int32_t want = transform_cost(pe->src_y, pe->intra16x16_pred[2]);
  EXPECT_EQ((want >> 1) + 100, intra16x16_choose(pe.get()));
}

}  // namespace
