// crawl_rectangle: the line plan, the edge cases as one table, a
// double-precision reference, the tile property and the refusals.
#include "quad/crawl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "filter_bank.h"
#include "quad_pictures.h"
#include "quad_reference.h"

namespace {

using warp::map_result;
using warp_test::Dest;
using warp_test::pre;
using warp_test::Ref;
using warp_test::refOutput;
using warp_test::Yuvq;

// Packs the options word the crawl takes: the family from bit 8, soft from bit 14, the level field
// from bit 16. Nothing is masked, so a family above 63 would run into the soft bits. The level
// field is not the level itself: the tests below expect 0 to draw at full level, 6144 at half
// level and 4096 to be refused as zero level.
uint32_t crawlFlags(int family, int soft = 0, uint32_t level_field = 0) {
  return (uint32_t(family) << 8) | (uint32_t(soft) << 14) | (level_field << 16);
}

// Takes the tiles by value so that a test can pass a braced list; the list gives both the pointer
// and the count, so an empty one passes count 0. The defaults, phase 0 and period 1, draw every
// line.
map_result crawl(Dest& d, std::vector<const map_image*> tiles, double pos, uint32_t flags,
                 int phase = 0, int period = 1) {
  return warp::crawl_rectangle_with(&d.img, tiles.data(), int32_t(tiles.size()), pos, flags, phase,
                                    period);
}

// Checks the plan alone, without pixels. In each row the left fill, the span and the right fill
// add up to the width. For linear 2.75 on 8 pixels, column 4 stands at 6.75 and blends pixels 6
// and 7, while column 5 at 7.75 would need pixel 8, so columns 5 to 7 are the right fill and the
// span is 5.
TEST(CrawlPlan, FillsAndSpans) {
  struct Case {
    const char* name;
    double pos;
    int32_t width, total;
    bool filtered;
    int32_t left, right, span_col, span;  // columns
  } cases[] = {
      {"linear at 0: first and last columns fill", 0.0, 16, 16, false, 1, 1, 1, 14},
      {"linear 2.75 on an 8-wide tile", 2.75, 8, 8, false, 0, 3, 0, 5},
      {"filtered at 0: no fills", 0.0, 16, 16, true, 0, 0, 0, 16},
      {"filtered -10.5: seven left fills", -10.5, 16, 16, true, 7, 0, 7, 9},
      {"filtered far right: all right fill", 30.0, 8, 16, true, 0, 8, 0, 0},
      {"filtered far left: all left fill", -30.0, 8, 16, true, 8, 0, 0, 0},
      {"linear far left", -9.0, 8, 16, false, 8, 0, 0, 0},
      {"linear far right", 15.0, 8, 16, false, 0, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const warp::map_segment s = warp::crawl_plan_line(c.pos, c.width, c.total, c.filtered);
    // The plan holds widths in 16.16 fixed point; the shift leaves whole columns to compare with
    // the table.
    EXPECT_EQ(s.left_width >> 16, c.left);
    EXPECT_EQ(s.right_width >> 16, c.right);
    EXPECT_EQ(s.span_width >> 16, c.span);
    // With an empty span its first column has no meaning, and the table's 0 is only a filler.
    if (c.span) {
      EXPECT_EQ(s.span_col, c.span_col);
    }
    // The right fill ends at the destination's edge, so its start follows from its width: 8 - 3 =
    // 5 for linear 2.75.
    if (c.right) {
      EXPECT_EQ(s.right_col, c.width - c.right);
    }
    // The fetched range stays inside the picture; pads stand for the rest.
    EXPECT_GE(s.src_first, 0);
    EXPECT_LE(s.src_end, c.total);
    // The range may not be empty even where the whole line is fill, because a fill takes its
    // colour from an edge pixel.
    EXPECT_GT(s.src_end, s.src_first);
  }
}

// Fill colour of an opaque pixel is the pixel itself.
TEST(Crawl, EdgeCaseTable) {
  Yuvq src(8, 2);
  src.noise(2, 255, 255);
  // Expected chroma at a whole-pixel position. The mean of two linear samples half a pixel either
  // side of x has weights 1/4, 1/2, 1/4, and the 2 rounds to nearest. Clamping the index repeats
  // the edge pixel, so x = 0 gives (3 C0 + C1 + 2) / 4.
  auto lowpass = [&](int x, int y, bool v) {
    auto c = [&](int i) {
      i = std::clamp(i, 0, 7);
      return v ? src.v(i, y) : src.u(i, y);
    };
    return (c(x - 1) + 2 * c(x) + c(x + 1) + 2) / 4;
  };
  // Linear, position 0: column 0 fills with pixel 0, the last column with
  // the last pixel, the rest copy; chroma (C-1 + 2C + C+1 + 2) / 4.
  {
    Dest d(8, 2, MAP_FORMAT_YUY2, MAP_ALPHA_KIND_PREMULTIPLIED_DEST);
    ASSERT_EQ(crawl(d, {&src.img}, 0.0, crawlFlags(0)), map_result::drawn);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(d.luma(x, y), src.luma(x, y)) << x;
        EXPECT_EQ(d.a(x, y), 4096) << x;
      }
      // Column 0 is a fill here and keeps the chroma of pixel 0 unfiltered, so the lowpass check
      // starts at column 2. Chroma is compared at even columns, one sample for each pair.
      EXPECT_EQ(d.u(0, y), src.u(0, y));
      for (int x = 2; x < 8; x += 2) {
        EXPECT_EQ(d.u(x, y), lowpass(x, y, false)) << x;
        EXPECT_EQ(d.v(x, y), lowpass(x, y, true)) << x;
      }
    }
    EXPECT_TRUE(d.guardsIntact());
  }
  // Family A, position 0: the same chroma with the edge pixel repeated.
  {
    Dest d(8, 2, MAP_FORMAT_YUY2, MAP_ALPHA_KIND_PREMULTIPLIED_DEST);
    ASSERT_EQ(crawl(d, {&src.img}, 0.0, crawlFlags(1)), map_result::drawn);
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(d.luma(x, 1), src.luma(x, 1)) << x;
      EXPECT_EQ(d.a(x, 1), 4096);
      if (x % 2 == 0) {
        EXPECT_EQ(d.u(x, 1), lowpass(x, 1, false)) << x;
      }
    }
  }
  // Family A, -10.5: columns 0 to 6 are fills of pixel 0; from column 7 the
  // filter reads copies of pixel 0 left of the picture.
  {
    Dest d(16, 2, MAP_FORMAT_YUY2, MAP_ALPHA_KIND_PREMULTIPLIED_DEST);
    ASSERT_EQ(crawl(d, {&src.img}, -10.5, crawlFlags(1)), map_result::drawn);
    // Columns 7 to 9 are filtered, yet they still see nothing but copies of pixel 0: column 9
    // stands at -1.5, between two copies.
    for (int x = 0; x <= 9; ++x) EXPECT_EQ(d.luma(x, 0), src.luma(0, 0)) << x;
    // Column 10 sits at source -0.5 (rounded to 1/16): half pixel 0, half its copy.
    EXPECT_EQ(d.luma(10, 0), src.luma(0, 0));
    // Column 11 stands at 0.5, halfway between pixels 0 and 1; the added 1 rounds a half up.
    EXPECT_EQ(d.luma(11, 0), (src.luma(0, 0) + src.luma(1, 0) + 1) / 2);
  }
  // Linear, 8-wide tile, 2.75: columns 5 to 7 fill with the last pixel; the
  // pair at column 4 takes a quarter of a copy beyond the picture.
  {
    Dest d(8, 2, MAP_FORMAT_YUY2, MAP_ALPHA_KIND_PREMULTIPLIED_DEST);
    ASSERT_EQ(crawl(d, {&src.img}, 2.75, crawlFlags(0)), map_result::drawn);
    for (int x = 5; x < 8; ++x) EXPECT_EQ(d.luma(x, 0), src.luma(7, 0)) << x;
    // Column 4 stands at 6.75, so pixel 6 weighs 0.25 (16384 of 65536) and pixel 7 weighs 0.75
    // (49152); 32768 rounds to nearest.
    EXPECT_EQ(d.luma(4, 0), (src.luma(6, 0) * 16384 + src.luma(7, 0) * 49152 + 32768) >> 16);
    // Half pixel either side of 6.75: 0.75·U6 + U7 + 0.25·(the copy of U7).
    const int s = src.u(6, 0) * 3 + src.u(7, 0) * 5;
    // The weights 0.75 and 1.25 are halved to 3/8 and 5/8, and the tolerance of 0.5 allows for
    // rounding to a whole value.
    EXPECT_NEAR(d.u(4, 0), s / 8.0, 0.5);
  }
  // Source alpha 0 at the left edge: a transparent black fill.
  for (uint8_t kind : {uint8_t(0), uint8_t(1)}) {
    Yuvq clear(8, 1, kind);
    clear.noise(3, 255, 255);
    // With kind 1 the transparent pixel stores a colour that is not black, which must not show in
    // the fill; with kind 0 it stores black itself.
    clear.set(0, 0, kind ? 200 : 128, kind ? 40 : 128, kind ? 180 : 16, 0);
    Dest d(8, 1);
    ASSERT_EQ(crawl(d, {&clear.img}, -3.0, crawlFlags(0)), map_result::drawn);
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(d.luma(x, 0), 16);
      EXPECT_EQ(d.a(x, 0), 0);
    }
    EXPECT_EQ(d.u(0, 0), 128);
    EXPECT_EQ(d.v(2, 0), 128);
  }
}

TEST(Crawl, LineSelectionAndLevels) {
  Yuvq src(10, 6, 1);
  src.noise(8, 255, 255);
  Dest d(10, 6, MAP_FORMAT_W210);
  const Dest before(d);
  ASSERT_EQ(crawl(d, {&src.img}, 1.5, crawlFlags(3, 0, 6144), 1, 2), map_result::drawn);
  for (int k = 0; k < 6; ++k)
    for (int x = 0; x < 10; ++x) {
      if (k % 2 == 0) {
        ASSERT_EQ(d.a(x, k), before.a(x, k));
        ASSERT_EQ(d.luma(x, k), before.luma(x, k));
      } else {
        ASSERT_EQ(d.a(x, k), 2048) << x;  // opaque at half level
      }
    }
  EXPECT_TRUE(d.guardsIntact());
}

// ---- the double-precision reference, interior columns ----

TEST(Crawl, MatchesTheDoublePrecisionReference) {
  // A luma bank of -1 selects the linear reference, and the other rows name the banks and the
  // chroma width to read the taps from. The rows mix source kinds, destination kinds and formats,
  // so that each path meets several of them.
  struct Case {
    int family, soft, luma_bank, chroma_bank, chroma_w;
    uint8_t src_kind, dst_kind, format;
    double pos;
  } cases[] = {
      {0, 0, -1, -1, 0, 1, 2, MAP_FORMAT_YUY2, 5.3},
      {1, 0, warp::kBankA, warp::kBankA, 32, 0, 0, MAP_FORMAT_YUY2, 6.71},
      {2, 1, warp::kBankD, warp::kBankD, 16, 1, 2, MAP_FORMAT_W210, 5.05},
      {3, 2, warp::kBankB, warp::kBankB, 40, 1, 0, MAP_FORMAT_YUY2, 7.49},
      {4, 3, warp::kBankC, warp::kBankB, 44, 0, 2, MAP_FORMAT_W210, 6.2},
      {5, 1, warp::kBankE, warp::kBankB, 36, 1, 0, MAP_FORMAT_W210, 5.9},
      {7, 0, -1, -1, 0, 0, 0, MAP_FORMAT_W210, 8.125},
  };
  // These sizes keep every read inside the picture: over all the positions in the table the
  // reference touches pixels 3 to 29 of 40, so no column is a fill and the clamps below never act.
  const int W = 40, D = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family);
    Yuvq src(W, 3, c.src_kind);
    src.noise(50 + c.family, 230, 255);
    Dest d(D, 3, c.format, c.dst_kind);
    ASSERT_EQ(crawl(d, {&src.img}, c.pos, crawlFlags(c.family, c.soft)), map_result::drawn);
    // W210 carries ten bits a channel, so its values are four times the eight-bit ones.
    const int scale = c.format == MAP_FORMAT_W210 ? 4 : 1;
    const bool premul = c.dst_kind == MAP_ALPHA_KIND_PREMULTIPLIED_DEST;
    auto at = [&](int i, int y, int ch) { return pre(src, std::clamp(i, 0, W - 1), y, ch); };
    auto alpha = [&](int i, int y) { return src.a(std::clamp(i, 0, W - 1), y) / 255.0; };
    for (int y = 0; y < 3; ++y) {
      std::vector<Ref> ref(D);
      std::vector<double> al(D), cu(D), cv(D), py(D);
      for (int x = 0; x < D; ++x) {
        if (c.luma_bank < 0) {
          // The position is cut to 16.16 fixed point: 5.3 becomes 347340, which is pixel 5 and a
          // fraction just under 0.3.
          const int64_t p = int64_t(c.pos * 65536.0) + 65536 * int64_t(x);
          const int i = int(p >> 16);
          const double f = (p & 0xFFFF) / 65536.0;
          py[x] = at(i, y, 2) * (1 - f) + at(i + 1, y, 2) * f;
          al[x] = alpha(i, y) * (1 - f) + alpha(i + 1, y) * f;
          // Chroma is the mean of two linear samples, at q and one pixel further. Their sum is g
          // C0 + C1 + (1 - g) C2, since the middle pixel gets 1 - g from one and g from the other.
          const int64_t q = p - 32768;
          const int ci = int(q >> 16);
          const double g = 1 - (q & 0xFFFF) / 65536.0;
          cu[x] = (at(ci, y, 1) * g + at(ci + 1, y, 1) + at(ci + 2, y, 1) * (1 - g)) / 2;
          cv[x] = (at(ci, y, 0) * g + at(ci + 1, y, 0) + at(ci + 2, y, 0) * (1 - g)) / 2;
        } else {
          // Adding 2048, half of a sixteenth, rounds the position to the nearest of 16 phases. For
          // 7.49 this gives pixel 7 and phase 8, where plain truncation would give phase 7.
          const int64_t t = int64_t(c.pos * 65536.0) + 2048 + 65536 * int64_t(x);
          const int i = int(t >> 16), ph = int((t >> 12) & 15);
          const int16_t* R = warp::map_bank(warp::map_bank_id(c.luma_bank)).rows(16)[ph];
          const int16_t* C = warp::map_bank(warp::map_bank_id(c.chroma_bank)).rows(c.chroma_w)[ph];
          // Tap 7 belongs to pixel i, so taps 5 to 10 cover pixels i - 2 to i + 3. Taps are in
          // Q14, where 16384 is one.
          for (int j = -2; j <= 3; ++j) {
            py[x] += R[7 + j] / 16384.0 * at(i + j, y, 2);
            al[x] += R[7 + j] / 16384.0 * alpha(i + j, y);
            cu[x] += C[7 + j] / 16384.0 * at(i + j, y, 1);
            cv[x] += C[7 + j] / 16384.0 * at(i + j, y, 0);
          }
        }
      }
      for (int x = 0; x < D; ++x) {
        // A pair of columns shares the chroma of its even column, which must go with the alpha of
        // that same column.
        const int e = x & ~1;
        const Ref r = refOutput(py[x], al[x], cu[e], cv[e], al[e], premul, 4096, scale);
        ASSERT_NEAR(d.a(x, y), r.alpha, 1.0) << x << "," << y;
        ASSERT_NEAR(d.luma(x, y), r.luma, 1.0) << x << "," << y;
        if (x % 2 == 0) {
          ASSERT_NEAR(d.u(x, y), r.u, 1.0) << x << "," << y;
          ASSERT_NEAR(d.v(x, y), r.v, 1.0) << x << "," << y;
        }
      }
    }
    EXPECT_TRUE(d.guardsIntact());
  }
}

TEST(Crawl, SideBySideTilesEqualOneJoinedTile) {
  Yuvq whole(160, 4, 1);
  whole.noise(61);
  // Every tile is read with tile 0's pitch.
  const Yuvq left = whole.crop(0, 0, 100, 4, 408), right = whole.crop(100, 0, 60, 4, 408);
  // One linear and one filtered family. With 24 columns, 80.3, 95.0 and 99.5 cross the join at
  // pixel 100, -6.2 starts left of the picture, 150.75 runs past its end at 160 and 170.0 lies
  // wholly beyond it.
  for (int family : {0, 5})
    for (double pos : {80.3, 95.0, 99.5, -6.2, 150.75, 170.0}) {
      Dest a(24, 4), b(24, 4);
      ASSERT_EQ(crawl(a, {&whole.img}, pos, crawlFlags(family, 2)), map_result::drawn);
      ASSERT_EQ(crawl(b, {&left.img, &right.img}, pos, crawlFlags(family, 2)), map_result::drawn);
      // Compared without tolerance: the join may not change a single value.
      EXPECT_TRUE(a.sameAs(b)) << family << " " << pos;
    }
}

TEST(Crawl, StraightAndPremultipliedSourcesAgree) {
  for (uint8_t kind : {uint8_t(0), uint8_t(2)}) {
    Yuvq straight(30, 3, 1);
    // Premultiplying into bytes loses up to half a step, and dividing by the alpha enlarges that.
    // At alpha 64 it grows to about 0.5 * 255 / 64 = 2 steps, over the tolerance of 1; at 250 it
    // stays near 0.5. Hence the narrow alpha range for kind 0.
    straight.noise(71, kind == 2 ? 64 : 250, 255);
    const Yuvq premul = straight.premultiplied();
    for (int family : {0, 4}) {
      Dest a(24, 3, MAP_FORMAT_YUY2, kind), b(24, 3, MAP_FORMAT_YUY2, kind);
      ASSERT_EQ(crawl(a, {&straight.img}, 3.4, crawlFlags(family)), map_result::drawn);
      ASSERT_EQ(crawl(b, {&premul.img}, 3.4, crawlFlags(family)), map_result::drawn);
      for (int k = 0; k < 3; ++k)
        for (int x = 0; x < 24; ++x) {
          ASSERT_NEAR(a.luma(x, k), b.luma(x, k), 1) << x << "," << k;
          ASSERT_NEAR(a.u(x, k), b.u(x, k), 1) << x << "," << k;
          ASSERT_NEAR(a.a(x, k), b.a(x, k), 1) << x << "," << k;
        }
    }
  }
}

// ---- refusals ----

TEST(Crawl, RefusalsDrawNothing) {
  // Each picture serves one limit: shortTile has 2 lines against the destination's 4, and wide is
  // broader than 4081 columns, so that the tile is not what falls short in that case. Four of
  // tile10 cover 40 columns exactly, but the filter at the last column reaches into a fifth.
  Yuvq src(40, 8), shortTile(40, 2), tile10(10, 8), wide(4100, 2);
  src.noise(5);
  const map_image* none = nullptr;
  struct Case {
    const char* name;
    int32_t dst_width;
    std::vector<const map_image*> tiles;
    double pos;
    uint32_t flags;
    int period;
    map_result want;
  } cases[] = {
      {"level field 4096", 16, {&src.img}, 0, crawlFlags(0, 0, 4096), 1, map_result::zero_level},
      {"width 4081", 4081, {&wide.img}, 0, crawlFlags(0), 1, map_result::refused_range},
      {"odd width", 15, {&src.img}, 0, crawlFlags(0), 1, map_result::refused_arguments},
      {"count 0", 16, {}, 0, crawlFlags(0), 1, map_result::refused_arguments},
      {"five tiles under one line",
       40,
       {&tile10.img, &tile10.img, &tile10.img, &tile10.img, &tile10.img},
       0,
       crawlFlags(1),
       1,
       map_result::refused_arguments},
      {"tile shorter than the destination",
       16,
       {&src.img, &shortTile.img},
       0,
       crawlFlags(0),
       1,
       map_result::refused_arguments},
      {"null tile", 16, {&src.img, none}, 0, crawlFlags(0), 1, map_result::refused_arguments},
      {"position 32768", 16, {&src.img}, 32768.0, crawlFlags(0), 1, map_result::refused_range},
      {"position -32768", 16, {&src.img}, -32768.0, crawlFlags(1), 1, map_result::refused_range},
      {"position NaN", 16, {&src.img}, std::nan(""), crawlFlags(0), 1, map_result::refused_range},
      {"period 0", 16, {&src.img}, 0, crawlFlags(0), 0, map_result::refused_arguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dest d(c.dst_width, 4);
    const Dest before(d);
    EXPECT_EQ(crawl(d, c.tiles, c.pos, c.flags, 0, c.period), c.want);
    // A refusal has to come before the first write, so the destination must be unchanged as a
    // whole.
    EXPECT_TRUE(d.sameAs(before));
  }
  // Five tiles are fine when at most four lie under the line.
  Dest d(8, 4);
  // The columns stand at 12 to 19, so with their neighbours they touch only the second and third
  // tile.
  EXPECT_EQ(crawl(d, {&tile10.img, &tile10.img, &tile10.img, &tile10.img, &tile10.img}, 12.0,
                  crawlFlags(0)),
            map_result::drawn);
  EXPECT_EQ(warp::crawl_rectangle_with(&d.img, nullptr, 1, 0.0, 0, 0, 1),
            map_result::refused_arguments);
  // A destination without alpha plane, and RGBQ: silent refusals.
  for (auto [format, mode] :
       {std::pair{MAP_FORMAT_YUY2, MAP_ALPHA_NONE}, std::pair{MAP_FORMAT_W210, MAP_ALPHA_NONE},
        std::pair{MAP_FORMAT_RGBQ, MAP_ALPHA_PLANE}}) {
    Dest e(8, 4, format, 0, mode);
    const Dest before(e);
    EXPECT_EQ(crawl(e, {&src.img}, 0, crawlFlags(0)), map_result::refused_format);
    EXPECT_TRUE(e.sameAs(before));
  }
}

TEST(Crawl, ExportDraws) {
  Yuvq src(20, 4);
  src.noise(9);
  Dest a(8, 4), b(8, 4);
  const map_image* t[] = {&src.img};
  // The exported function reports a drawn result as 0, and must leave the same picture as the
  // direct call with equal arguments.
  EXPECT_EQ(crawl_rectangle_status(&a.img, t, 1, 2.25, crawlFlags(5), 0, 1), 0);
  warp::crawl_rectangle_with(&b.img, t, 1, 2.25, crawlFlags(5), 0, 1);
  EXPECT_TRUE(a.sameAs(b));
}

}  // namespace
