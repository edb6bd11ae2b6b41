// Chroma intra predictions against the standard's formulas per sample for
// 4:2:0, 4:2:2 and 4:4:4, and the two intra estimates.
#include "decision/intra_chroma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>

#include "picture/picture_encoder.h"
#include "residual/intra16x16.h"
#include "support/avce_routines.h"

namespace {

// One macroblock sits in the middle of three 48x48 planes, with 16 samples of surroundings on each
// side to serve as neighbours. The fixed seed makes a failing trial repeat; the planes hold
// nothing defined until a test fills them.
struct AvceIntraChroma : testing::Test {
  std::mt19937 rng{19};
  std::unique_ptr<avce_picture_encoder> pe{new avce_picture_encoder()};
  uint8_t planes[3][48 * 48];
  const int s = 48;
  uint8_t* at(int p) { return planes[p] + 16 * 48 + 16; }
  void format(int cf) {
    pe->chroma_format_idc = cf;
    pe->mb_width_c = cf == 3 ? 16 : 8;
    pe->mb_height_c = cf == 1 ? 8 : 16;
    pe->chroma_mid = 128;
    pe->luma_mid = 128;
    pe->src_at_mb = {{at(0), at(1), at(2)}, {s, s, s}};
    // Both kernels measure blocks eight samples wide, which suits formats 1 and 2 only; the tests
    // that compare costs therefore stop at 4:2:2.
    pe->kernels.chroma_mode_cost =
        cf == 1 ? avce_rt().block.sad_blk_8x8 : avce_rt().block.sad_blk_8x16;
  }
  // Entries 0 to 3 hold the left neighbour in bit 0, two entries for each half of the macroblock's
  // height; entry 4 holds the corner in bit 0 and the row above in bits 1 to 4. With only the
  // upper left present the bytes are 1F 1F 1E 1E 00.
  void avail(bool lu, bool ll, bool top, bool corner) {
    uint8_t* a = pe->mb.intra_avail;
    for (int r = 0; r < 4; ++r) a[r] = uint8_t(0x1E | ((r < 2 ? lu : ll) ? 1 : 0));
    a[4] = uint8_t((corner ? 1 : 0) | (top ? 0x1E : 0));
  }
  // Works out a single sample directly from the neighbours around `c`, sharing no code with the
  // routines under test. Only DC looks at the availability flags; for the other modes the caller
  // must have checked that their neighbours exist.
  int ref(const uint8_t* c, int mode, int x, int y, bool lu, bool ll, bool top) const {
    const int w = pe->mb_width_c, h = pe->mb_height_c, cf = pe->chroma_format_idc;
    auto P = [&](int px, int py) { return int(c[py * s + px]); };
    if (mode == 1) return P(-1, y);
    if (mode == 2) return P(x, -1);
    if (mode == 3) {
      // The offsets are 4 along a side of 16 samples and 0 along one of 8, so the sums take eight
      // or four pairs. The last pair reads the corner at (-1, -1), which is why this mode needs
      // it.
      const int xcf = 4 * (cf == 3), ycf = 4 * (cf != 1);
      int hh = 0, vv = 0;
      for (int k = 0; k <= 3 + xcf; ++k) hh += (k + 1) * (P(4 + xcf + k, -1) - P(2 + xcf - k, -1));
      for (int k = 0; k <= 3 + ycf; ++k) vv += (k + 1) * (P(-1, 4 + ycf + k) - P(-1, 2 + ycf - k));
      const int a = 16 * (P(-1, h - 1) + P(w - 1, -1));
      // The factor is 34 for a side of 8 and 5 for a side of 16. A top row and corner rising by 10
      // a sample over a width of 8 give hh = 600 and b = 319, about 10 a sample after the final
      // shift by 5.
      const int b = ((34 - 29 * (cf == 3)) * hh + 32) >> 6;
      const int cc = ((34 - 29 * (cf != 1)) * vv + 32) >> 6;
      return std::clamp((a + b * (x - 3 - xcf) + cc * (y - 3 - ycf) + 16) >> 5, 0, 255);
    }
    // DC is formed per 4x4 block, and the left flag is taken from the half of the macroblock in
    // which that block lies.
    const int xo = x & ~3, yo = y & ~3;
    const bool left = yo < h / 2 ? lu : ll;
    int st = 0, sl = 0;
    for (int i = 0; i < 4; ++i) st += P(xo + i, -1), sl += P(-1, yo + i);
    // The first block and those off both edges average both sides; the rest of the top row prefers
    // the samples above, the rest of the left column those to the left. With 50 above and 100 to
    // the left these give 75, 50 and 100.
    if ((xo == 0 && yo == 0) || (xo > 0 && yo > 0)) {
      if (left && top) return (st + sl + 4) >> 3;
      if (left) return (sl + 2) >> 2;
      if (top) return (st + 2) >> 2;
    } else if (xo > 0) {
      if (top) return (st + 2) >> 2;
      if (left) return (sl + 2) >> 2;
    } else {
      if (left) return (sl + 2) >> 2;
      if (top) return (st + 2) >> 2;
    }
    return 128;
  }
};

TEST_F(AvceIntraChroma, PredictionsFollowTheStandard) {
  for (int cf = 1; cf <= 3; ++cf) {
    format(cf);
    for (int trial = 0; trial < 300; ++trial) {
      // Full-range noise, samples of only 0 and 255 that push the plane formula into its clamp, or
      // nearly flat values from 120 to 124.
      const int style = rng() % 3;
      for (auto& p : planes)
        for (uint8_t& v : p)
          v = uint8_t(style == 0 ? rng() : style == 1 ? (rng() & 1) * 255 : 120 + rng() % 5);
      const bool lu = rng() & 1, ll = rng() & 1, top = rng() & 1, corner = rng() & 1;
      avail(lu, ll, top, corner);
      uint8_t table[4];
      intra_pred_chroma_all(pe.get(), table, &pe->src_at_mb);
      // DC can be built without neighbours, horizontal needs both left halves, vertical the row
      // above, and plane all of these plus the corner.
      const uint8_t want[4] = {1, lu && ll, top, lu && ll && top && corner};
      for (int m = 0; m < 4; ++m) {
        ASSERT_EQ(want[m], table[m]) << m;
        if (!want[m]) continue;
        // The same mode is now built alone into pred_cb and pred_cr, so both routes are held to
        // the reference. Rows are 16 bytes apart in these buffers even when the block is 8 wide.
        pe->mb.intra_chroma_mode = uint8_t(m);
        intra_pred_chroma(pe.get(), &pe->src_at_mb);
        for (int c = 0; c < 2; ++c) {
          const uint8_t* single = c ? pe->pred_cr : pe->pred_cb;
          for (int y = 0; y < pe->mb_height_c; ++y)
            for (int x = 0; x < pe->mb_width_c; ++x) {
              const int v = ref(at(1 + c), m, x, y, lu, ll, top);
              ASSERT_EQ(v, pe->intra_chroma_pred[c][m][16 * y + x])
                  << "format " << cf << " mode " << m << " at " << x << "," << y;
              ASSERT_EQ(v, single[16 * y + x]);
            }
        }
      }
    }
  }
}

TEST_F(AvceIntraChroma, EstimatesPickTheCheapestLowerModeFirst) {
  format(1);
  // No neighbours: only DC, chroma_mid everywhere.
  avail(false, false, false, false);
  std::memset(pe->src_cb, 128, 256);
  std::memset(pe->src_cr, 128, 256);
  EXPECT_EQ(0, md_intra_chroma_estimate(pe.get()));
  // Flat neighbours: every mode costs the same and DC wins; a source equal
  // to the vertical prediction makes vertical win.
  for (auto& p : planes) std::memset(p, 50, sizeof(p));
  avail(true, true, true, true);
  std::memset(pe->src_cb, 50, 256);
  std::memset(pe->src_cr, 50, 256);
  EXPECT_EQ(0, md_intra_chroma_estimate(pe.get()));
  // The row above becomes 0, 10, up to 70 while the left column stays at 50, so vertical alone
  // reproduces the source at cost 0.
  for (int x = 0; x < 8; ++x) at(1)[-s + x] = at(2)[-s + x] = uint8_t(10 * x);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pe->src_cb[16 * y + x] = pe->src_cr[16 * y + x] = uint8_t(10 * x);
  EXPECT_EQ(2, md_intra_chroma_estimate(pe.get()));
  // Luma: equal SADs keep the lower mode; the SAD is returned.
  std::memset(planes[0], 80, sizeof(planes[0]));
  // Each of the 256 samples is off by one from the flat 80, so the modes tie at 256 and mode 0
  // must be kept.
  std::memset(pe->src_y, 81, 256);
  EXPECT_EQ(256, md_intra16x16_estimate(pe.get(), at(0), s));
  EXPECT_EQ(0, pe->mb.intra16x16_mode);
  avail(false, false, false, false);
  // Without neighbours DC predicts 128, which is 47 away from 81 at every sample. DC is mode 2 for
  // luma but mode 0 for chroma.
  EXPECT_EQ(256 * 47, md_intra16x16_estimate(pe.get(), at(0), s));
  EXPECT_EQ(2, pe->mb.intra16x16_mode);
}

// The estimates measure without building every prediction: their choices
// and costs equal those of the predictions built and measured, lower mode
// first, for SAD and for a metric of its own (SATD), with every mix of
// missing neighbours.
TEST_F(AvceIntraChroma, EstimatesEqualTheBuiltPredictionsMeasured) {
  const avce_block_kernels& k = avce_rt().block;
  for (int cf = 1; cf <= 2; ++cf)
    for (int satd = 0; satd < 2; ++satd) {
      format(cf);
      // This has to follow format(), which puts the SAD kernel back on every round.
      if (satd) pe->kernels.chroma_mode_cost = cf == 1 ? k.satd_blk_8x8 : k.satd_blk_8x16;
      const auto metric = pe->kernels.chroma_mode_cost;
      for (int trial = 0; trial < 400; ++trial) {
        const int style = rng() % 3;
        auto sample = [&] {
          return uint8_t(style == 0 ? rng() : style == 1 ? (rng() & 1) * 255 : 120 + rng() % 5);
        };
        for (auto& p : planes)
          for (uint8_t& v : p) v = sample();
        for (uint8_t* b : {pe->src_y, pe->src_cb, pe->src_cr})
          for (int i = 0; i < 256; ++i) b[i] = sample();
        const bool lu = rng() & 1, ll = rng() & 1, top = rng() & 1, corner = rng() & 1;
        avail(lu, ll, top, corner);
        uint8_t table[4];
        intra_pred_chroma_all(pe.get(), table, &pe->src_at_mb);
        int best = INT_MAX, want = 0;
        for (int m = 0; m < 4; ++m) {
          if (!table[m]) continue;
          const int cost = metric(pe->src_cb, pe->intra_chroma_pred[0][m]) +
                           metric(pe->src_cr, pe->intra_chroma_pred[1][m]);
          // The strict comparison keeps the lower mode on a tie, and the cost is the sum over both
          // chroma planes, so one mode serves Cb and Cr.
          if (cost < best) best = cost, want = m;
        }
        ASSERT_EQ(want, md_intra_chroma_estimate(pe.get())) << cf << " " << satd << " " << trial;
        uint8_t flags[4];
        intra16x16_predict_all(pe.get(), flags, at(0), s);
        int best16 = INT_MAX, want16 = 2;
        for (int m = 0; m < 4; ++m) {
          if (!flags[m]) continue;
          // Luma is measured by SAD in the SATD rounds too, so changing the chroma metric must
          // leave the luma choice alone.
          const int cost = k.sad_blk_16x16(pe->src_y, pe->intra16x16_pred[m]);
          if (cost < best16) best16 = cost, want16 = m;
        }
        ASSERT_EQ(best16, md_intra16x16_estimate(pe.get(), at(0), s)) << trial;
        ASSERT_EQ(want16, pe->mb.intra16x16_mode) << trial;
      }
    }
}

// Choosing a mode and then building it must give the same mode and samples as the single call that
// does both.
TEST_F(AvceIntraChroma, ChosenPredictionFromTheMeasureEqualsTheOneBuiltAlone) {
  for (int cf = 1; cf <= 2; ++cf) {
    format(cf);
    const int h = pe->mb_height_c;
    int seen[4] = {};
    for (int trial = 0; trial < 600; ++trial) {
      const int style = rng() % 3;
      auto sample = [&] {
        return uint8_t(style == 0 ? rng() : style == 1 ? (rng() & 1) * 255 : 120 + rng() % 5);
      };
      for (auto& p : planes)
        for (uint8_t& v : p) v = sample();
      for (uint8_t* b : {pe->src_cb, pe->src_cr})
        for (int i = 0; i < 256; ++i) b[i] = sample();
      avail(rng() & 1, rng() & 1, rng() & 1, rng() & 1);
      const int want = intra_chroma_sad_choice(pe.get(), &pe->src_at_mb);
      pe->mb.intra_chroma_mode = uint8_t(want);
      // These fills differ from the ones before the second build, so a row that neither call
      // writes compares 1 with 3 and fails.
      std::memset(pe->pred_cb, 1, sizeof pe->pred_cb);
      std::memset(pe->pred_cr, 2, sizeof pe->pred_cr);
      intra_pred_chroma(pe.get(), &pe->src_at_mb);
      uint8_t cb[16 * 16], cr[16 * 16];
      std::memcpy(cb, pe->pred_cb, sizeof cb);
      std::memcpy(cr, pe->pred_cr, sizeof cr);
      // Other bytes first, so that a row left unwritten shows.
      std::memset(pe->pred_cb, 3, sizeof pe->pred_cb);
      std::memset(pe->pred_cr, 4, sizeof pe->pred_cr);
      // 9 is outside the modes 0 to 3, so the check after the call passes only if the call stores
      // its choice itself.
      pe->mb.intra_chroma_mode = 9;
      ASSERT_EQ(want, intra_chroma_sad_predict(pe.get(), &pe->src_at_mb)) << cf << " " << trial;
      ASSERT_EQ(want, pe->mb.intra_chroma_mode);
      for (int y = 0; y < h; ++y) {
        // Both formats here are 8 samples wide, so the other 8 bytes of each row are left out of
        // the comparison.
        ASSERT_EQ(0, std::memcmp(cb + 16 * y, pe->pred_cb + 16 * y, 8)) << cf << " " << trial;
        ASSERT_EQ(0, std::memcmp(cr + 16 * y, pe->pred_cr + 16 * y, 8)) << cf << " " << trial;
      }
      ++seen[want];
    }
    // A mode that never won would have gone uncompared, so the trials must reach all four in each
    // format.
    for (int m = 0; m < 4; ++m) EXPECT_GT(seen[m], 0) << cf << " mode " << m;
  }
}

}  // namespace
