// The pixel primitives: exact IDCT accuracy, saturation, and every vector
// member against the plain one, byte for byte.
#include "video/common/pixel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/cpu_level.h"
#include "video/common/trace.h"

namespace {

// IEEE 1180 style generator of random spatial blocks in [-low, high].
struct ieee_rng {
  uint32_t randx = 1;  // the generator's 32-bit arithmetic, wrapping
  // Takes low as a magnitude, so next(256, 255) gives -256 to 255. The mask keeps the quotient
  // below 1, which keeps the result from exceeding high. From the seed 1, the first step gives
  // 1103527590, a quotient of about 0.5139, then 263 after scaling by 512, and finally 7.
  long next(long low, long high) {
    randx = randx * 1103515245u + 12345u;
    long i = long(randx & 0x7ffffffe);
    double x = double(i) / double(0x7fffffff);
    x *= (low + high + 1);
    return long(x) - low;
  }
};

// The DCT basis at frequency k and sample n. With scale() it forms an orthonormal transform, so
// the same two functions serve the forward and the inverse sums below.
double cosine(int k, int n) { return std::cos((2 * n + 1) * k * M_PI / 16.0); }
double scale(int k) { return k == 0 ? std::sqrt(0.125) : 0.5; }

// Sends random blocks through a floating-point forward DCT, then compares mpv_idct_c with a
// floating-point inverse of the same coefficients.
TEST(Idct, AccuracyOnIeee1180RandomBlocks) {
  struct range {
    long low, high;
  };
  for (range r : {range{256, 255}, range{5, 5}, range{300, 300}}) {
    // A new generator for each range, so a range's blocks don't depend on those run before it.
    ieee_rng rng;
    double sum_sq = 0;
    int peak = 0;
    const int blocks = 10000;
    for (int b = 0; b < blocks; ++b) {
      double spatial[8][8];
      for (auto& row : spatial)
        for (double& v : row) v = double(rng.next(r.low, r.high));
      // Forward DCT, rounded and clipped as the standard's test does.
      int coef[8][8];
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          double s = 0;
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) s += spatial[y][x] * cosine(u, x) * cosine(v, y);
          s *= scale(u) * scale(v);
          // The limits are those of a 12-bit signed coefficient.
          coef[v][u] = std::clamp(int(std::lround(s)), -2048, 2047);
        }
      alignas(16) int16_t blk[64];
      // The routine takes its coefficients transposed: the horizontal frequency u selects the row,
      // so coef[0][1] goes to blk[8]. The output read below is in ordinary row order, blk[y * 8 +
      // x]. Filling the input the same way would compare against a mirrored block.
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) blk[u * 8 + v] = int16_t(coef[v][u]);
      mpv_idct_c(blk);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          // The reference starts from the rounded coefficients, not from spatial, so the rounding
          // of the forward transform isn't charged to the routine.
          double s = 0;
          for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
              s += scale(u) * scale(v) * coef[v][u] * cosine(u, x) * cosine(v, y);
          // Both sides are clipped to the same 9-bit range before the subtraction, so a difference
          // beyond it doesn't count as an error.
          int exact = std::clamp(int(std::lround(s)), -256, 255);
          int got = std::clamp(int(blk[y * 8 + x]), -256, 255);
          int e = got - exact;
          peak = std::max(peak, std::abs(e));
          sum_sq += e * e;
        }
    }
    EXPECT_LE(peak, 1) << r.low;
    // The mean is over 640000 samples. With the peak held to 1, each wrong sample adds 1 to the
    // sum, so at most 44800 of them, 7 percent, may be off.
    EXPECT_LE(sum_sq / (blocks * 64.0), 0.07) << r.low;
  }
}

// A lone DC coefficient spreads evenly with a gain of one eighth: 1024 gives 128 in all 64
// samples, and the negative case must mirror it exactly.
TEST(Idct, DcCasesGiveFlatBlocks) {
  struct dc_case {
    int16_t dc;
    int16_t sample;
  };
  for (dc_case c : {dc_case{64, 8}, dc_case{1024, 128}, dc_case{0, 0}, dc_case{-1024, -128}}) {
    alignas(16) int16_t blk[64] = {};
    blk[0] = c.dc;
    mpv_idct_c(blk);
    for (int16_t v : blk) ASSERT_EQ(v, c.sample) << c.dc;
  }
}

TEST(Pixel, StoreAndAddSaturate) {
  alignas(16) int16_t blk[64];
  // Storing adds 128 to each value. Even entries are -328 and come to -200, which must clip to 0;
  // odd ones are 172 and come to 300, which must clip to 255. A plain narrowing cast would wrap
  // them instead.
  for (int i = 0; i < 64; ++i) blk[i] = int16_t(i % 2 ? 300 - 128 : -200 - 128);
  uint8_t out[8 * 8];
  mpv_put_block_c(out, 8, blk);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);
  std::memset(out, 10, sizeof out);
  for (auto& v : blk) v = -300;
  mpv_add_block_c(out, 8, blk);
  for (uint8_t v : out) ASSERT_EQ(v, 0);
}

// Vectors count half samples, and their whole part must round down: -1 is one column left plus a
// half. Rounding toward zero would average columns 8 and 9 and give 34 instead of 30.
TEST(Pixel, NegativeOddVectorAveragesTheColumnToTheLeft) {
  uint8_t ref[32 * 32], dst[32 * 32] = {};
  for (int i = 0; i < 32 * 32; ++i) ref[i] = uint8_t(i % 32 * 4);
  mpv_pred_block_c(dst, 32, 8, 8, 8, 4, ref, -1, 0);
  // columns 7 and 8 of the reference: (28 + 32 + 1) >> 1
  EXPECT_EQ(dst[8 * 32 + 8], 30);
}

// Every member of each level against the plain member, with guard bytes
// around the outputs, over widths, heights, half-sample cases and offsets.
TEST(Pixel, VectorMembersEqualPlain) {
  mpv_routines plain;
  mpv_select_routines(cpu_plain, &plain);
  cpu_level levels[4];
  int n = sys_available_levels(levels);
  // A fixed seed, so a failure repeats with the same planes and coefficients.
  std::mt19937 rng(1);
  constexpr int pitch = 64, rows = 48;
  for (int li = 0; li < n; ++li) {
    mpv_routines t;
    mpv_select_routines(levels[li], &t);
    std::vector<uint8_t> ref1(pitch * rows), ref2(pitch * rows);
    for (auto& v : ref1) v = uint8_t(rng());
    for (auto& v : ref2) v = uint8_t(rng());
    for (int w : {8, 16})
      for (int h : {4, 8, 16})
        for (int mv = 0; mv < 16; ++mv)
          for (int off : {0, 1, 3}) {
            std::vector<uint8_t> a(pitch * rows, 0xA5), b(pitch * rows, 0xA5);
            int x = 8 + off, y = 8;
            // Each bit of mv sets the half-sample phase of one component, so the 16 values cover
            // all phase pairs of both vectors. For mv 5 the vectors are (-1, 2) and (-3, -1). The
            // whole parts stay small enough that reads from a block at row 8 remain inside the
            // planes.
            int m1x = (mv & 1) - 2, m1y = ((mv >> 1) & 1) + 2, m2x = ((mv >> 2) & 1) - 4,
                m2y = ((mv >> 3) & 1) - 1;
            plain.pred_block(a.data(), pitch, x, y, w, h, ref1.data(), m1x, m1y);
            t.pred_block(b.data(), pitch, x, y, w, h, ref1.data(), m1x, m1y);
            ASSERT_EQ(a, b) << "pred level " << levels[li] << " w" << w << " h" << h << " mv" << mv;
            // The buffers are not refilled between calls. The assertion before has shown a and b
            // equal, so both members again start from the same bytes.
            plain.pred_block_bi(a.data(), pitch, x, y, w, h, ref1.data(), m1x, m1y, ref2.data(),
                                m2x, m2y);
            t.pred_block_bi(b.data(), pitch, x, y, w, h, ref1.data(), m1x, m1y, ref2.data(), m2x,
                            m2y);
            ASSERT_EQ(a, b) << "bi level " << levels[li] << " w" << w << " h" << h << " mv" << mv;
            // The chroma pair: each plane from its own reference.
            std::vector<uint8_t> a2(pitch * rows, 0x5A), b2(pitch * rows, 0x5A);
            plain.pred_pair(a.data(), a2.data(), pitch, x, y, w, h, ref1.data(), ref2.data(), m1x,
                            m1y);
            t.pred_pair(b.data(), b2.data(), pitch, x, y, w, h, ref1.data(), ref2.data(), m1x, m1y);
            ASSERT_EQ(a, b) << "pair level " << levels[li] << " w" << w << " h" << h << " mv" << mv;
            ASSERT_EQ(a2, b2) << "pair level " << levels[li] << " w" << w << " h" << h;
            // The second references are the first two swapped and shifted by 3 and 5 bytes, so a
            // member that mixes up its planes gives different bytes, and the reads fall on other
            // alignments.
            plain.pred_pair_bi(a.data(), a2.data(), pitch, x, y, w, h, ref1.data(), ref2.data(),
                               m1x, m1y, ref2.data() + 3, ref1.data() + 5, m2x, m2y);
            t.pred_pair_bi(b.data(), b2.data(), pitch, x, y, w, h, ref1.data(), ref2.data(), m1x,
                           m1y, ref2.data() + 3, ref1.data() + 5, m2x, m2y);
            ASSERT_EQ(a, b) << "pair bi level " << levels[li] << " w" << w << " h" << h << " mv"
                            << mv;
            ASSERT_EQ(a2, b2) << "pair bi level " << levels[li] << " w" << w << " h" << h;
          }
    for (int iter = 0; iter < 2000; ++iter) {
      alignas(16) int16_t c1[64], c2[64];
      // Three spreads in turn: -2048 to 2047, -300 to 299, and the whole int16_t range. The last
      // makes the members agree even where their intermediate sums overflow or saturate.
      int range = iter % 3 == 0 ? 4096 : (iter % 3 == 1 ? 600 : 65536);
      for (int i = 0; i < 64; ++i) c1[i] = int16_t(int(rng() % range) - range / 2);
      // The transform works in place, so each member needs its own copy of the input.
      std::memcpy(c2, c1, sizeof c1);
      plain.idct(c1);
      t.idct(c2);
      ASSERT_EQ(0, std::memcmp(c1, c2, sizeof c1))
          << "idct level " << levels[li] << " iter " << iter;
      // The block covers rows 1 to 8 of 12, leaving a row above and three below to reveal stray
      // writes. The column offsets 3 and 5 make the destination unaligned.
      std::vector<uint8_t> a(pitch * 12, 0x5A), b;
      for (auto& v : a) v = uint8_t(rng());
      b = a;
      plain.put_block(a.data() + pitch + 3, pitch, c1);
      t.put_block(b.data() + pitch + 3, pitch, c1);
      ASSERT_EQ(a, b) << "put level " << levels[li];
      // Adds to the picture left by the store above, with the same transformed block as residual.
      plain.add_block(a.data() + pitch + 5, pitch, c1);
      t.add_block(b.data() + pitch + 5, pitch, c1);
      ASSERT_EQ(a, b) << "add level " << levels[li];
    }
  }
}

// The chroma half of the bidirectional prediction: the chroma planes the
// whole prediction gives, for every format's chroma vector rule (odd and
// negative vectors halved toward zero), and the luma left as it was.
TEST(Pixel, ChromaOfBidirectionalPredictionMatchesTheWholePrediction) {
  // The sizes cw and ch just label failures; the predictions are called with the 16x16 luma size
  // for every format.
  struct Format {
    mpv_predict_bi_fn whole, chroma;
    int cw, ch;  // chroma size of a 16x16 macroblock
  };
  const Format formats[] = {{mpv_predict_bi_420, mpv_predict_bi_chroma_420, 8, 8},
                            {mpv_predict_bi_422, mpv_predict_bi_chroma_422, 8, 16},
                            {mpv_predict_bi_444, mpv_predict_bi_chroma_444, 16, 16}};
  // The odd components tell the rounding rules apart: -5 halved toward zero is -2, while rounding
  // down would give -3.
  const int vectors[][4] = {{0, 0, 0, 0}, {3, -5, -7, 2}, {-1, -1, 1, 1}, {6, 4, -2, -9}};
  // The chroma pitch equals the luma pitch, so the same plane size is large enough for 4:4:4 too.
  constexpr int lp = 96, cp = 96, rows = 64;
  std::mt19937 rng(7);
  auto random_plane = [&] {
    std::vector<uint8_t> v(size_t(lp) * rows);
    for (auto& b : v) b = uint8_t(rng());
    return v;
  };
  std::vector<uint8_t> planes[6];
  for (auto& v : planes) v = random_plane();
  const mpv_planes r1{planes[0].data(), planes[1].data(), planes[2].data()};
  const mpv_planes r2{planes[3].data(), planes[4].data(), planes[5].data()};
  for (const Format& f : formats)
    for (const auto& mv : vectors) {
      std::vector<uint8_t> wy(size_t(lp) * rows, 0x11), wcb(size_t(cp) * rows, 0x22),
          wcr(size_t(cp) * rows, 0x33);
      std::vector<uint8_t> oy = wy, ocb = wcb, ocr = wcr;
      const mpv_planes whole{wy.data(), wcb.data(), wcr.data()};
      const mpv_planes only{oy.data(), ocb.data(), ocr.data()};
      f.whole(&whole, &r1, mv[0], mv[1], &r2, mv[2], mv[3], lp, cp, 16, 16, 32, 16);
      f.chroma(&only, &r1, mv[0], mv[1], &r2, mv[2], mv[3], lp, cp, 16, 16, 32, 16);
      EXPECT_EQ(ocb, wcb) << "chroma " << f.cw << "x" << f.ch << " mv " << mv[0] << "," << mv[1];
      EXPECT_EQ(ocr, wcr) << "chroma " << f.cw << "x" << f.ch << " mv " << mv[2] << "," << mv[3];
      EXPECT_EQ(oy, std::vector<uint8_t>(size_t(lp) * rows, 0x11)) << "luma written";
      // Guards the comparisons above, which would also pass if neither function wrote any chroma.
      EXPECT_NE(wcb, std::vector<uint8_t>(size_t(cp) * rows, 0x22)) << "nothing predicted";
    }
}

TEST(Trace, TextHelpers) {
  char buf[40];
  EXPECT_STREQ(mpv_bits_text(5, 4, buf), "0101");
  EXPECT_STREQ(mpv_mb_type_text(0x1F, buf), "IntraQPatFwdBkw");
  // Names follow a fixed text order, whatever the bits: 0x0A has bits 1 and 3 set and must give
  // just two names.
  EXPECT_STREQ(mpv_mb_type_text(0x0A, buf), "PatFwd");
  EXPECT_STREQ(mpv_motion_type_name(2, true), "Frame");
  // The same code 2 has another meaning when the second argument is false.
  EXPECT_STREQ(mpv_motion_type_name(2, false), "16x8 MC");
  EXPECT_STREQ(mpv_motion_type_name(0, true), "error");
  EXPECT_STREQ(mpv_picture_type_name(4), "D");
  EXPECT_STREQ(mpv_picture_type_name(5), "unknown pic type 5");
}

}  // namespace

// The whole-macroblock 4:2:0 members of every level against the general
// plane predictions, over every half-sample phase of luma and of the
// halved chroma vectors (odd and negative ones included), with the planes
// compared whole so that a write outside the macroblock shows; the fused
// luma measure against the sum of absolute differences of what it wrote.
TEST(Pixel, MacroblockMembersEqualThePlanePredictions) {
  // The two pitches differ, so using one in place of the other lands on wrong rows.
  constexpr int lp = 96, cp = 64, rows = 64, x = 32, y = 16;
  std::mt19937 rng(11);
  auto random_plane = [&](int pitch) {
    std::vector<uint8_t> v(size_t(pitch) * rows);
    for (auto& b : v) b = uint8_t(rng());
    return v;
  };
  std::vector<uint8_t> planes[6];
  // Planes 0 and 3 are luma, the others chroma.
  for (int k = 0; k < 6; ++k) planes[k] = random_plane(k % 3 ? cp : lp);
  const std::vector<uint8_t> cur = random_plane(lp);
  const mpv_planes r1{planes[0].data(), planes[1].data(), planes[2].data()};
  const mpv_planes r2{planes[3].data(), planes[4].data(), planes[5].data()};
  const mpv_mb_place at{lp, cp, x, y};
  struct Out {
    std::vector<uint8_t> y, cb, cr;
    Out() : y(size_t(lp) * rows, 0x11), cb(size_t(cp) * rows, 0x22), cr(size_t(cp) * rows, 0x33) {}
    // The pointers go into this object's vectors and are stale once the object is assigned a new
    // value.
    mpv_planes planes() { return {y.data(), cb.data(), cr.data()}; }
    bool operator==(const Out& o) const { return y == o.y && cb == o.cb && cr == o.cr; }
  };
  const int comps[] = {-5, -3, -2, -1, 0, 1, 2, 3, 6};
  cpu_level levels[4];
  const int n = sys_available_levels(levels);
  // The round at -1 tests the plain whole-macroblock members themselves, since the expected values
  // come from the general functions and not from a table.
  for (int li = -1; li < n; ++li) {
    mpv_routines t;
    mpv_select_routines(li < 0 ? cpu_plain : levels[li], &t);
    for (int a = 0; a < 81; ++a) {
      // The first vector runs through all 81 pairs of comps, while the second is scattered by the
      // two formulas so that the phases mix. For a = 10 the vectors are (-3, -3) and (3, 6).
      const int mv[4] = {comps[a % 9], comps[a / 9], comps[(a * 5 + 2) % 9],
                         comps[(a * 7 + 4) / 9 % 9]};
      const std::string what = "level " + std::to_string(li < 0 ? -1 : int(levels[li])) + " mv " +
                               std::to_string(mv[0]) + "," + std::to_string(mv[1]) + " " +
                               std::to_string(mv[2]) + "," + std::to_string(mv[3]);
      Out want, got;
      mpv_planes w = want.planes(), g = got.planes();
      mpv_predict_420(&w, &r1, mv[0], mv[1], lp, cp, 16, 16, x, y);
      t.mb_420(&g, &r1, mv[0], mv[1], &at);
      ASSERT_TRUE(want == got) << "forward " << what;
      want = Out(), got = Out();
      // Must follow the assignments above, which replace the vectors and their storage.
      w = want.planes(), g = got.planes();
      mpv_predict_bi_420(&w, &r1, mv[0], mv[1], &r2, mv[2], mv[3], lp, cp, 16, 16, x, y);
      t.mb_bi_420(&g, &r1, &r2, mv, &at);
      ASSERT_TRUE(want == got) << "bidirectional " << what;
      // The fused measure: the luma of the bidirectional prediction, and
      // its error as summed from the plane.
      Out luma;
      // The current picture is passed at the macroblock's corner, the references from the start of
      // their planes. want.y still holds the general bidirectional prediction, which is what the
      // luma and the sum are checked against.
      const int sad = t.luma_bi_sad(luma.y.data(), r1.y, r2.y, mv, cur.data() + y * lp + x, &at);
      ASSERT_EQ(luma.y, want.y) << "fused luma " << what;
      int expect = 0;
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
          expect +=
              std::abs(want.y[size_t((y + r) * lp + x + c)] - cur[size_t((y + r) * lp + x + c)]);
      ASSERT_EQ(sad, expect) << "fused error " << what;
      Out chroma;
      mpv_planes o = chroma.planes();
      t.mb_bi_chroma_420(&o, &r1, &r2, mv, &at);
      ASSERT_EQ(chroma.cb, want.cb) << "chroma " << what;
      ASSERT_EQ(chroma.cr, want.cr) << "chroma " << what;
      // A new Out holds just the filler, so this shows the luma was left alone.
      ASSERT_EQ(chroma.y, Out().y) << "chroma member wrote luma " << what;
    }
  }
}
