/*
 * Runs mpv_resample_plane on random planes with fixed seeds and checks the result by three
 * independent routes. Simple ratios must match integer formulas exactly, and arbitrary sizes must
 * stay close to a floating-point area average. Interleaved layouts are then held to the planar
 * result, so that last test proves just the stepping and relies on the other two for the values.
 */
#include "video/common/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> random_plane(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size_t(w) * h);
  for (auto& v : p) v = uint8_t(rng());
  return p;
}

// Both planes are tight, with a pitch equal to the width and a step of 1. The filler makes samples
// that were never written likely to show.
std::vector<uint8_t> resample(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<uint8_t> dst(size_t(dw) * dh, 0xEE);
  mpv_resample_plane(dst.data(), dw, dw, dh, 1, src.data(), sw, sw, sh, 1);
  return dst;
}

// Halving the width averages pairs and rounds up. Going from two samples to three keeps both and
// puts their rounded average between them: 10 and 13 give 10, 12, 13.
TEST(Resample, ShortcutRatios) {
  auto s = random_plane(40, 10, 1);
  auto d = resample(s, 40, 10, 20, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(d[y * 20 + x], (s[y * 40 + 2 * x] + s[y * 40 + 2 * x + 1] + 1) >> 1);
  auto s2 = random_plane(20, 10, 2);
  auto up = resample(s2, 20, 10, 30, 10);
  for (int y = 0; y < 10; ++y)
    for (int g = 0; g < 10; ++g) {
      int a = s2[y * 20 + 2 * g], b = s2[y * 20 + 2 * g + 1];
      ASSERT_EQ(up[y * 30 + 3 * g], a);
      ASSERT_EQ(up[y * 30 + 3 * g + 1], (a + b + 1) >> 1);
      ASSERT_EQ(up[y * 30 + 3 * g + 2], b);
    }
  EXPECT_EQ(resample(s, 40, 10, 40, 10), s);  // equal sizes copy
  auto half = resample(s, 40, 10, 20, 5);     // both halved
  // The four samples are rounded once. For 0, 1, 0, 0 this gives 0, while averaging the lines
  // first and then the results, rounding up each time, would give 1.
  EXPECT_EQ(half[0], (s[0] + s[1] + s[40] + s[41] + 2) >> 2);
  auto doubled = resample(s2, 20, 10, 30, 20);  // lines doubled
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(doubled[(2 * y) * 30 + x], doubled[(2 * y + 1) * 30 + x]);
}

// The general rule is the area average: within one of the exact average.
TEST(Resample, GeneralSizesFollowTheAreaAverage) {
  struct size_case {
    int sw, sh, dw, dh;
  };
  for (size_case c :
       {size_case{23, 19, 17, 13}, size_case{17, 13, 23, 19}, size_case{40, 30, 12, 7},
        size_case{30, 20, 20, 20}, size_case{31, 40, 17, 20}}) {
    auto s = random_plane(c.sw, c.sh, 3);
    auto d = resample(s, c.sw, c.sh, c.dw, c.dh);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        double sum = 0, area = 0;
        // The source interval that this sample covers. From 23 to 17 columns, sample 1 spans about
        // 1.353 to 2.706, so column 1 weighs 0.647 and column 2 weighs 0.706.
        double x0 = double(x) * c.sw / c.dw, x1 = double(x + 1) * c.sw / c.dw;
        double y0 = double(y) * c.sh / c.dh, y1 = double(y + 1) * c.sh / c.dh;
        for (int j = int(y0); j < c.sh && j < y1; ++j)
          for (int i = int(x0); i < c.sw && i < x1; ++i) {
            // The overlap of source sample (i, j) with that rectangle, width times height.
            double a = (std::min<double>(i + 1, x1) - std::max<double>(i, x0)) *
                       (std::min<double>(j + 1, y1) - std::max<double>(j, y0));
            sum += a * s[j * c.sw + i];
            area += a;
          }
        // The spans are rounded up, so the last samples drift a little.
        EXPECT_NEAR(d[y * c.dw + x], sum / area, 2.0)
            << c.sw << "x" << c.sh << " " << x << "," << y;
      }
  }
}

TEST(Resample, PackedStepsGiveThePlanarValues) {
  struct size_case {
    int sw, sh, dw, dh;
  };
  for (size_case c :
       {size_case{40, 10, 20, 10}, size_case{30, 10, 20, 10}, size_case{20, 10, 30, 10},
        size_case{30, 20, 20, 10}, size_case{23, 19, 17, 13}, size_case{20, 10, 30, 20}}) {
    auto s = random_plane(c.sw, c.sh, 4);
    auto planar = resample(s, c.sw, c.sh, c.dw, c.dh);
    std::vector<uint8_t> packed_src(size_t(c.sw) * c.sh * 2, 0);
    // The samples sit at the odd bytes with zeros between them, so reading the wrong component
    // pulls the values toward 0.
    for (size_t i = 0; i < s.size(); ++i) packed_src[2 * i + 1] = s[i];
    std::vector<uint8_t> packed_dst(size_t(c.dw) * c.dh * 4, 0x77);
    // Pitches count bytes, hence the width times the step, while the start pointers choose the
    // component: byte 2 of 4 in the output, byte 1 of 2 in the source.
    mpv_resample_plane(packed_dst.data() + 2, c.dw * 4, c.dw, c.dh, 4, packed_src.data() + 1,
                       c.sw * 2, c.sw, c.sh, 2);
    for (int i = 0; i < c.dw * c.dh; ++i) {
      ASSERT_EQ(packed_dst[size_t(i) * 4 + 2], planar[size_t(i)]);
      ASSERT_EQ(packed_dst[size_t(i) * 4], 0x77);  // other components untouched
    }
  }
}

}  // namespace
