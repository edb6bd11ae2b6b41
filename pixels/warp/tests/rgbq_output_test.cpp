// Bytes and alpha samples written by the RGBQ output groups for hand-made
// lines, against the worked cases and against a double-precision model of
// the composing rules.
#include "rgbq_kernels/rgbq_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace warp {
namespace {

// Drives single slots of the RGBQ output groups on a one-row destination and compares what they
// store with integer formulas or a double-precision model. An Output holds the row, its alpha, the
// colour line and the context that points at them; a test adjusts the context, places a segment
// with span or left, then calls the slot. Line values are 32 times a byte, while coverage counts
// 16384 and level 4096 as one. The last test draws the same columns as one span and one by one,
// and demands identical memory.
constexpr int kCols = 64;

// ctx points at this object's own arrays, so a copy keeps writing into the original until its
// pointers are set again. The fill values, 0x40 for colour and 4096 (opaque) for alpha, reveal
// columns that were not written.
struct Output {
  map_line_context ctx{};
  map_segment seg{};
  alignas(16) int16_t line[4 * 256 + 64];
  uint8_t row[4 * kCols];
  uint16_t alpha[kCols];
  int16_t identity[16][16]{};
  const map_output_group* group;

  explicit Output(bool dst_alpha = false, uint8_t kind = 0)
      : group(dst_alpha ? &rgbq_output_group_dst_alpha() : &rgbq_output_group()) {
    std::memset(row, 0x40, sizeof row);
    std::fill(std::begin(alpha), std::end(alpha), uint16_t(4096));
    std::fill(std::begin(line), std::end(line), int16_t(0));
    // Tap 7 belongs to the pixel the position falls on and 16384 is one, so each of the 16 phases
    // passes that pixel through unchanged.
    for (auto& p : identity) p[7] = 16384;
    ctx.dst_line = row;
    ctx.dst_alpha_line = alpha;
    ctx.dst_alpha_kind = kind;
    ctx.colour_line = line;
    ctx.h_step = 0x10000;
    ctx.line_coverage = 16384;
    ctx.level = 4096;
    ctx.h_coef_luma = &identity[0][0];
  }
  // Positions and widths are 16.16 columns; span_first is the part inside the first column. For
  // example x 0x28000 with width 0x3C000 gives column 2 and first 0x8000, leaving three whole
  // columns and a quarter of column 6.
  void span(int32_t x, int32_t width, int32_t src_pos) {
    seg.span_x = x;
    seg.span_col = x >> 16;
    seg.span_width = width;
    seg.span_first = std::min(0x10000 - (x & 0xFFFF), width);
    seg.src_pos = src_pos;
  }
  void left(int32_t x, int32_t width, int32_t pixel) {
    seg.left_x = x;
    seg.left_col = x >> 16;
    seg.left_width = width;
    seg.left_first = std::min(0x10000 - (x & 0xFFFF), width);
    seg.pad_left = pixel;
  }
  void run(int slot) { group->slot[slot](&ctx, &seg); }
};

void randomLine(Output& o, std::mt19937& rng, int lo = 0, int hi = 8160) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (auto& v : o.line) v = int16_t(d(rng));
}

TEST(RgbqOutput, BoxAndIdentityRows) {
  std::mt19937 rng(5);
  for (bool da : {false, true}) {
    Output o(da);
    randomLine(o, rng);
    // Box at one line pixel a column, from line pixel 3.
    o.span(0, 20 << 16, 3 << 16);
    o.run(kOutputArea);
    for (int c = 0; c < 20; ++c)
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ((o.line[4 * (3 + c) + k] + 16) >> 5, o.row[4 * c + k]) << c << " " << k;
    EXPECT_EQ(0x40, o.row[80]);
    // Two line pixels a column.
    o.ctx.h_step = 0x8000;
    // For the area slot h_step is the width of a line pixel in destination columns, so 0x8000 puts
    // two into each column. Their sum is 64 times a byte, hence + 32 and >> 6.
    o.span(0, 20 << 16, 0);
    o.run(kOutputArea);
    for (int c = 0; c < 20; ++c)
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ((o.line[8 * c + k] + o.line[8 * c + 4 + k] + 32) >> 6, o.row[4 * c + k]);
    // Every tap count with the identity row, and the linear kernel.
    o.ctx.h_step = 0x10000;
    for (int slot = kOutputLinear; slot <= 11; ++slot) {
      std::memset(o.row, 0x40, sizeof o.row);
      // Starting at line pixel 9 keeps the seven taps before tap 7 inside the line: the leftmost
      // reads pixel 2.
      o.span(0, 17 << 16, 9 << 16);
      o.run(slot);
      for (int c = 0; c < 17; ++c)
        for (int k = 0; k < 4; ++k)
          ASSERT_EQ((o.line[4 * (9 + c) + k] + 16) >> 5, o.row[4 * c + k]) << slot;
      EXPECT_EQ(0x40, o.row[68]);
      if (da) {
        for (int c = 0; c < 17; ++c) EXPECT_EQ(4096, o.alpha[c]);
      }
    }
  }
}

TEST(RgbqOutput, HalfColumnWeights) {
  // A column half covered: weight 8192 of 16384, or 2048 of 4096.
  for (bool da : {false, true}) {
    Output o(da);
    for (int k = 0; k < 4; ++k) o.line[4 * 2 + k] = int16_t(32 * 200);
    o.left(0x8000 + (5 << 16), 0x8000, 2);
    // Both groups store 132: (64 + 200) / 2 with two weights of 8192, and (64 * 2048 + 2048 + 200
    // * 2048) / 4096 where S is 2048 + 2048. The run ends exactly at column 6, whose first byte is
    // 24.
    o.run(kOutputLeftEdge);
    if (!da) {
      EXPECT_EQ((0x40 * 8192 + 200 * 8192 + 0x2000) >> 14, o.row[20]);
    } else {
      const int keep = (2048 * 4096 + 0x800) >> 12, S = keep + 2048;
      EXPECT_EQ(S, o.alpha[5]);
      EXPECT_EQ((0x40 * keep + S / 2 + 200 * 2048) / S, o.row[20]);
    }
    EXPECT_EQ(0x40, o.row[24]);
  }
}

TEST(RgbqOutput, WeightZeroLeavesTheColumn) {
  for (bool da : {false, true}) {
    Output o(da);
    for (auto& v : o.line) v = 8160;
    // The weight is (1 * 16384 + 0x7FFF) >> 16 = 0, and also 0 with + 0x1FFFF and >> 18 in the
    // alpha group. The unusual alpha shows that nothing was recomputed.
    o.alpha[0] = 1234;
    o.left(0, 1, 0);  // a portion of 1/65536 rounds to weight 0
    o.run(kOutputLeftEdge);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(0x40, o.row[k]);
    EXPECT_EQ(1234, o.alpha[0]);
  }
}

TEST(RgbqOutput, PremultipliedAccumulateConserves) {
  Output o(true, MAP_ALPHA_KIND_PREMULTIPLIED_DEST);
  std::memset(o.row, 0, sizeof o.row);
  o.alpha[3] = 0;
  for (int k = 0; k < 4; ++k) o.line[k] = int16_t(32 * (100 + 50 * k));
  o.ctx.accumulate = 1;
  o.left((3 << 16), 0x6000, 0);
  o.run(kOutputLeftEdge);
  // 0x6000 is 0.375 of a column, or 1536 of 4096, and 37.5 is stored as 38. The other 0xA000 adds
  // 2560; the bytes may end one off because each part is rounded by itself.
  EXPECT_EQ(1536, o.alpha[3]);
  EXPECT_EQ((100 * 1536 + 0x800) >> 12, o.row[12]);
  o.left((3 << 16) + 0x6000, 0xA000, 0);
  o.run(kOutputLeftEdge);
  EXPECT_EQ(4096, o.alpha[3]);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(100 + 50 * k, o.row[12 + k], 1);
}

TEST(RgbqOutput, AccumulateBlendsOrReplacesWholeInteriorColumns) {
  for (bool da : {false, true}) {
    Output o(da);
    for (auto& v : o.line) v = int16_t(32 * 100);
    o.ctx.accumulate = 1;
    o.ctx.level = 2048;
    // Columns 2 (half), 3 to 5 whole, 6 (quarter).
    o.span((2 << 16) + 0x8000, 0x8000 + 0x30000 + 0x4000, 0);
    o.run(kOutputLinear);
    // Whole columns of a fully covered row are not added to the old content, even with accumulate
    // set. The alpha group replaces them, leaving alpha 2048 and colour 100; the other blends at
    // half level, (64 + 100) / 2 = 82.
    for (int c = 3; c <= 5; ++c) {
      if (da) {
        EXPECT_EQ(2048, o.alpha[c]);
        EXPECT_EQ(100, o.row[4 * c]);
      } else {
        EXPECT_EQ((0x40 * 2048 + 100 * 2048 + 0x800) >> 12, o.row[4 * c]);
      }
    }
    // The partial columns accumulate onto 0x40.
    if (!da) {
      const int w2 = (((0x8000 * 16384 + 0x7FFF) >> 16) * 2048 + 0x800) >> 12;
      EXPECT_EQ(std::min(255, 0x40 + ((100 * w2 + 0x2000) >> 14)), o.row[8]);
    } else {
      EXPECT_GT(o.alpha[2], 4096);
    }
    // A partially covered row: every column accumulates.
    Output p(da);
    for (auto& v : p.line) v = int16_t(32 * 100);
    p.ctx.accumulate = 1;
    p.ctx.line_coverage = 8192;
    p.span(3 << 16, 0x30000, 0);
    p.run(kOutputLinear);
    EXPECT_GT(p.row[16], 0x40);
    if (da) {
      EXPECT_GT(p.alpha[4], 4096);
    }
  }
}

TEST(RgbqOutput, OvershootAndLevelsAboveFullClamp) {
  Output o;
  o.ctx.overshoot = 1;
  for (int c = 0; c < 16; ++c)
    for (int k = 0; k < 4; ++k) o.line[4 * c + k] = int16_t(c % 2 ? 9000 : -500);
  o.span(0, 16 << 16, 0);
  o.run(4);
  for (int c = 0; c < 16; ++c) EXPECT_EQ(c % 2 ? 255 : 0, o.row[4 * c]);
  // Level 8188 over a bright destination: extrapolates past 255, stored 255.
  Output h;
  std::memset(h.row, 200, sizeof h.row);
  for (auto& v : h.line) v = int16_t(32 * 250);
  // 8188 / 4096 is 1.999, so the blend goes almost twice the way to the source: 200 + 1.999 * 50
  // is about 300. In column 2 below, 250 - 1.999 * 230 is about -210.
  h.ctx.level = 8188;
  h.left(0, 0x10000, 0);
  h.run(kOutputLeftEdge);
  EXPECT_EQ(255, h.row[0]);
  // ... and below 0 over a dark one: stored 0, not a wrapped byte.
  for (int k = 0; k < 4; ++k) h.line[k] = int16_t(32 * 20);
  h.row[8] = 250;
  h.left(2 << 16, 0x10000, 0);
  h.run(kOutputLeftEdge);
  EXPECT_EQ(0, h.row[8]);
  for (int k = 0; k < 4; ++k) h.line[k] = int16_t(32 * 250);
  h.ctx.accumulate = 1;
  h.left(1 << 16, 0x10000, 0);
  h.run(kOutputLeftEdge);
  EXPECT_EQ(255, h.row[4]);
}

TEST(RgbqOutput, StraightDivisorNeverZeroOrWrapped) {
  // Alpha beyond the documented range and a level above full strength: the
  // new alpha stays within 16 bits and a column with no positive divisor
  // is left alone.
  Output o(true);
  for (auto& v : o.line) v = int16_t(32 * 90);
  for (auto& a : o.alpha) a = 65535;
  o.ctx.level = 8188;
  // The kept part is 65535 * (4096 - 8188) / 4096, about -65471, and the weight 8188 leaves the
  // divisor negative. The accumulating pass below reaches 65535 + 4096 = 69631, which would wrap
  // to 4095 without saturation.
  o.left(0, 4 << 16, 0);
  o.run(kOutputLeftEdge);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(0x40, o.row[4 * c]);
  o.ctx.level = 4096;
  o.ctx.accumulate = 1;
  o.left(0, 4 << 16, 0);
  o.run(kOutputLeftEdge);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(65535, o.alpha[c]);
}

TEST(RgbqOutput, EmptySlot) {
  Output o(true);
  o.span(0, 8 << 16, 0);
  o.run(kOutputEmpty);
  for (uint8_t b : o.row) EXPECT_EQ(0x40, b);
  for (uint16_t a : o.alpha) EXPECT_EQ(4096, a);
}

// The composing rules in double precision over random destinations, for
// edge columns of random portion (the weight's integer rounding is the
// rule's own and is reproduced exactly).
TEST(RgbqOutput, CompositeMatchesDoubleModel) {
  std::mt19937 rng(77);
  // With amp ending at 8191 the straight divisor stays positive: at level 8188 it is still 8191 -
  // 1.999 * 4095, about 5.
  std::uniform_int_distribution<int> byte(0, 255), amp(0, 8191), portion(1, 0x10000),
      cover(1, 16384), level(1, 2047);
  for (int trial = 0; trial < 4000; ++trial) {
    // Remainders 0, 1 and 2 mean no destination alpha, straight and premultiplied; accumulate
    // follows trial % 2, so six consecutive trials cover every combination.
    const bool da = trial % 3 != 0;
    const uint8_t kind = trial % 3 == 2 ? MAP_ALPHA_KIND_PREMULTIPLIED_DEST : 0;
    Output o(da, kind);
    o.ctx.accumulate = trial % 2;
    o.ctx.level = 4 * level(rng);
    o.ctx.line_coverage = cover(rng);
    const int p = portion(rng);
    int v[4], d[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = byte(rng);
      d[k] = o.row[k] = uint8_t(byte(rng));
      o.line[k] = int16_t(32 * v[k] + trial % 32);
    }
    const int A = o.alpha[0] = uint16_t(amp(rng));
    o.left(0, p, 0);
    o.run(kOutputLeftEdge);
    double want[4], wantA = A;
    if (!da) {
      // Portion times coverage is at most 65536 * 16384 = 2^30, so the sum with the rounding
      // constant fits an int. The shift by 16 gives a weight out of 16384; the alpha branch shifts
      // by 18 for one out of 4096.
      const int w = ((((p * o.ctx.line_coverage) + 0x7FFF) >> 16) * o.ctx.level + 0x800) >> 12;
      const double q = w / 16384.0;
      for (int k = 0; k < 4; ++k)
        want[k] = o.ctx.accumulate ? d[k] + v[k] * q : d[k] * (1 - q) + v[k] * q;
    } else {
      const int w = ((((p * o.ctx.line_coverage) + 0x1FFFF) >> 18) * o.ctx.level + 0x800) >> 12;
      const double q = w / 4096.0;
      for (int k = 0; k < 4; ++k) {
        if (kind == MAP_ALPHA_KIND_PREMULTIPLIED_DEST) {
          want[k] = o.ctx.accumulate ? d[k] + v[k] * q : d[k] * (1 - q) + v[k] * q;
          wantA = o.ctx.accumulate ? A + w : A * (1 - q) + w;
        } else if (w == 0) {
          // Weight 0 keeps colour and alpha; the general formula would divide 0 by 0 when the old
          // alpha is 0 too.
          want[k] = d[k];
        } else {
          const double keep = o.ctx.accumulate ? A : A * (1 - q);
          wantA = keep + w;
          want[k] = (d[k] * keep + v[k] * w) / wantA;
        }
      }
    }
    for (int k = 0; k < 4; ++k)
      ASSERT_NEAR(std::clamp(want[k], 0.0, 255.0), o.row[k], 1.0)
          << trial << " p " << p << " kind " << int(kind) << " acc " << int(o.ctx.accumulate);
    if (da) {
      ASSERT_NEAR(std::min(wantA, 65535.0), o.alpha[0], 1.0) << trial;
    }
  }
}

// Runs of whole columns go through the batch; the same columns drawn one
// call each never do. Both must give the same bytes, in every slot, group,
// mode and level, with every processor level's members.
TEST(RgbqOutput, BatchEqualsPerColumnRule) {
  std::mt19937 rng(19);
  plat::CpuLevel l[5];
  const int nl = plat::availableCpuLevels(l);
  for (int li = 0; li < nl; ++li)
    for (int g = 0; g < 3; ++g)
      for (int slot = kOutputArea; slot <= 11; ++slot)
        for (int32_t level : {4096, 2048, 6000})
          for (int acc = 0; acc < 2; ++acc) {
            map_output_group group;
            if (g == 0)
              rgbqOutputInit(l[li], &group);
            else
              rgbqOutputDstAlphaInit(l[li], &group);
            Output a(g != 0, g == 2 ? MAP_ALPHA_KIND_PREMULTIPLIED_DEST : 0);
            randomLine(a, rng, -600, 9000);
            std::vector<int16_t> taps(256);
            for (int t = 0; t < 256; ++t) taps[t] = int16_t(int(rng() % 9000) - 1500);
            a.ctx.h_coef_luma = taps.data();
            a.ctx.overshoot = 1;
            a.ctx.accumulate = uint8_t(acc);
            a.ctx.level = level;
            a.ctx.h_step = slot == kOutputArea ? 0xB123 : 0x9876;
            for (int c = 0; c < kCols; ++c) a.alpha[c] = uint16_t(rng() % 8192);
            for (auto& b : a.row) b = uint8_t(rng());
            // The copy may share the taps, which are only read, but its buffer pointers must move
            // to its own arrays, or both runs would write into a.
            Output b = a;
            b.ctx.dst_line = b.row;
            b.ctx.dst_alpha_line = b.alpha;
            b.ctx.colour_line = b.line;
            const int32_t pos = slot == kOutputArea ? 0x4321 : (9 << 16) + 0x1234;
            const int cols = 30;
            a.span(2 << 16, cols << 16, pos);
            group.slot[slot](&a.ctx, &a.seg);
            for (int c = 0; c < cols; ++c) {
              // The area slot's position counts destination columns and advances by 0x10000
              // whatever h_step is; the filters' position counts line pixels and advances by
              // h_step.
              const int32_t p = slot == kOutputArea ? pos + c * 0x10000 : pos + c * b.ctx.h_step;
              b.span((2 + c) << 16, 0x10000, p);
              group.slot[slot](&b.ctx, &b.seg);
            }
            ASSERT_EQ(0, std::memcmp(a.row, b.row, sizeof a.row))
                << plat::cpuLevelName(l[li]) << " group " << g << " slot " << slot << " level "
                << level << " acc " << acc;
            ASSERT_EQ(0, std::memcmp(a.alpha, b.alpha, sizeof a.alpha));
          }
}

}  // namespace
}  // namespace warp
