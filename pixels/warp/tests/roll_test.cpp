// roll_rectangle: the edge cases as one table, a double-precision
// reference, the properties that tie positions and tiles together, and the
// refusals.
#include "quad/roll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "filter_bank.h"
#include "plat/dbg_out.h"
#include "quad_pictures.h"
#include "quad_reference.h"

namespace {

using warp::map_result;
using warp_test::Dest;
using warp_test::Yuvq;

// Draws tiles into small destinations with roll_rectangle_with and checks pixels, alpha, guards,
// result codes and printed messages. rollFlags packs the family from bit 11, the level field from
// bit 16 and the low three bits of soft from bit 29, so -4 is stored as 4; roll passes them on, by
// default for every line. Tests usually copy the destination before drawing, so that skipped
// pixels can be compared with their old content. The refusal tests collect messages in the global
// g_screen through a sink that they install first and remove at the end.
uint32_t rollFlags(int family, int soft = 0, uint32_t level_field = 0) {
  return (uint32_t(family) << 11) | ((uint32_t(soft) & 7) << 29) | (level_field << 16);
}

map_result roll(Dest& d, std::vector<const map_image*> tiles, double pos, uint32_t flags,
                int phase = 0, int period = 1) {
  return warp::roll_rectangle_with(&d.img, tiles.data(), int32_t(tiles.size()), pos, flags, phase,
                                   period);
}

// The three-tap chroma low-pass of a 32-times line, as the output forms it.
int lowpass8(int cm, int c, int cp) {
  // The weights 3667 + 9050 + 3667 sum to 16384, and times 32 that is 2^19, so the shift by 19
  // returns flat chroma unchanged and 1 << 18 rounds to nearest.
  return (3667 * 32 * (cm + cp) + 9050 * 32 * c + (1 << 18)) >> 19;
}

TEST(Roll, PositionZeroFamilyAReproducesTheSource) {
  Yuvq src(10, 6);
  src.noise(1);
  Dest d(10, 6, MAP_FORMAT_YUY2, MAP_ALPHA_KIND_PREMULTIPLIED_DEST);
  ASSERT_EQ(roll(d, {&src.img}, 0.0, rollFlags(0)), map_result::drawn);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      // Turns an alpha byte into 0 to 4096 in two integer steps: 255 gives 65535 / 4 = 16383, then
      // 16385 >> 2 = 4096, and 128 gives 2056.
      const int a = ((257 * src.a(x, y)) / 4 + 2) >> 2;
      ASSERT_EQ(d.a(x, y), a);
      if (a == 0) continue;
      EXPECT_EQ(d.luma(x, y), std::clamp(src.luma(x, y) + 0, 0, 255)) << x << "," << y;
      // U and V are shared by two pixels and taken around the even one. Its left neighbour is
      // clamped at column 0; the right one exists because the width is even.
      if (x % 2 == 0) {
        EXPECT_EQ(d.u(x, y), lowpass8(src.u(std::max(x - 1, 0), y), src.u(x, y), src.u(x + 1, y)));
        EXPECT_EQ(d.v(x, y), lowpass8(src.v(std::max(x - 1, 0), y), src.v(x, y), src.v(x + 1, y)));
      }
    }
  EXPECT_TRUE(d.guardsIntact());
}

// Opaque sources into a premultiplied destination: the output is the
// filtered luma, so line arithmetic shows directly.
struct LineCase {
  const char* name;
  double position;
  int phase, period;
  // Expected destination line k as a function of source lines.
  int (*expect)(const Yuvq& s, int x, int k, int height);
};

int same(const Yuvq& s, int x, int k, int) { return s.luma(x, k); }
// Position 0.5 weighs two neighbouring lines equally and rounds halves up. The last destination
// line averages the last source line with itself, so it comes back unchanged.
int average(const Yuvq& s, int x, int k, int h) {
  return (s.luma(x, k) + s.luma(x, std::min(k + 1, h - 1)) + 1) >> 1;
}
int firstAbove(const Yuvq& s, int x, int k, int) { return s.luma(x, std::max(k - 3, 0)); }
int last(const Yuvq& s, int x, int, int h) { return s.luma(x, h - 1); }

TEST(Roll, LineSelectionTable) {
  const LineCase cases[] = {
      {"half line averages", 0.5, 0, 1, average},
      {"minus three repeats the first line", -3.0, 0, 1, firstAbove},
      {"T - 1 repeats the last line", 7.0, 0, 1, last},
      {"beyond T repeats the last line", 40.25, 0, 1, last},
      {"odd lines only", 0.0, 1, 2, same},
      {"negative phase", 0.0, -1, 2, same},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Yuvq src(8, 8);
    src.noise(7, 255, 255);
    Dest d(8, 8, MAP_FORMAT_YUY2, MAP_ALPHA_KIND_PREMULTIPLIED_DEST);
    const Dest before(d);
    ASSERT_EQ(roll(d, {&src.img}, c.position, rollFlags(0), c.phase, c.period), map_result::drawn);
    // % keeps the sign in C++, so phase -1 with period 2 gives -1 and needs the period added; the
    // result 1 selects the odd lines, and the others must stay as they were.
    int q = c.phase % c.period;
    if (q < 0) q += c.period;
    for (int k = 0; k < 8; ++k)
      for (int x = 0; x < 8; ++x) {
        if (k % c.period != q) {
          ASSERT_EQ(d.luma(x, k), before.luma(x, k));
          ASSERT_EQ(d.a(x, k), before.a(x, k));
          continue;
        }
        ASSERT_EQ(d.luma(x, k), c.expect(src, x, k, 8)) << x << "," << k;
        ASSERT_EQ(d.a(x, k), 4096);
      }
    EXPECT_TRUE(d.guardsIntact());
  }
}

TEST(Roll, AlphaAndLevelTable) {
  struct Case {
    const char* name;
    uint8_t src_kind, dst_kind;
    uint32_t level_field;
    int src_y, src_u, src_a;
    int luma, u, alpha;  // -1: left as it was
  } cases[] = {
      {"alpha 0, premultiplied source", 0, 0, 0, 16, 128, 0, 16, 128, 0},
      {"alpha 0, straight source", 1, 0, 0, 200, 60, 0, 16, 128, 0},
      {"alpha 0, premultiplied destination", 1, 2, 0, 200, 60, 0, 16, 128, 0},
      {"half level, straight destination keeps the colour", 1, 0, 6144, 200, 60, 255, 200, 60,
       2048},
      {"half level, premultiplied destination", 1, 2, 6144, 200, 60, 255, 108, 94, 2048},
      // L = 16 and a = 100: e = 0, the pixel stays.
      {"tiny level over small alpha", 1, 0, 4112, 200, 60, 6, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Yuvq src(4, 2, c.src_kind);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) src.set(x, y, c.src_u, c.src_u, c.src_y, c.src_a);
    Dest d(4, 2, MAP_FORMAT_YUY2, c.dst_kind);
    const Dest before(d);
    // The level is the field minus 4096, modulo 8192: field 0 is full strength, 6144 is 2048 and
    // 4112 is 16. Half level into a premultiplied destination scales about black, so luma 200
    // gives 16 + 184 / 2 = 108 and U 60 gives 128 - 68 / 2 = 94. In the last case 16 / 4096 of so
    // small an alpha rounds to nothing.
    ASSERT_EQ(roll(d, {&src.img}, 0.0, rollFlags(0, 0, c.level_field)), map_result::drawn);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(d.luma(x, 0), c.luma < 0 ? before.luma(x, 0) : c.luma) << x;
      EXPECT_EQ(d.a(x, 0), c.alpha < 0 ? before.a(x, 0) : c.alpha) << x;
      EXPECT_EQ(d.u(x, 0), c.u < 0 ? before.u(x, 0) : c.u) << x;
    }
  }
}

TEST(Roll, OddWidthLeavesTheLastColumn) {
  Yuvq src(7, 3);
  src.noise(3, 255, 255);
  Dest d(7, 3, MAP_FORMAT_W210);
  const Dest before(d);
  // Pixels are written in pairs that share their chroma, so a width of 7 draws columns 0 to 5 and
  // column 6 keeps its colour and alpha.
  ASSERT_EQ(roll(d, {&src.img}, 0.0, rollFlags(2)), map_result::drawn);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(d.luma(6, y), before.luma(6, y));
    EXPECT_EQ(d.a(6, y), before.a(6, y));
    EXPECT_EQ(d.u(6, y), before.u(6, y));
    EXPECT_NE(d.a(5, y), before.a(5, y));
  }
  EXPECT_TRUE(d.guardsIntact());
}

// Tiles narrower than the destination: only their columns are drawn.
TEST(Roll, ColumnsBeyondTheTilesStay) {
  // Five source columns hold two whole pairs, so columns 0 to 3 are drawn and everything from
  // column 4 on must stay.
  Yuvq src(5, 4);
  src.noise(4, 255, 255);
  Dest d(12, 4);
  const Dest before(d);
  ASSERT_EQ(roll(d, {&src.img}, 0.3, rollFlags(4)), map_result::drawn);
  for (int y = 0; y < 4; ++y) {
    EXPECT_NE(d.a(3, y), before.a(3, y));
    for (int x = 4; x < 12; ++x) {
      EXPECT_EQ(d.luma(x, y), before.luma(x, y));
      EXPECT_EQ(d.a(x, y), before.a(x, y));
    }
  }
  EXPECT_TRUE(d.guardsIntact());
}

// ---- the double-precision reference ----

using warp_test::pre;
using warp_test::Ref;
using warp_test::refOutput;

std::vector<Ref> rollReference(const Yuvq& s, int width, int height, double pos, int bank, int w,
                               int h, bool premul_dst, int level, int scale) {
  const int64_t t = int64_t(pos * 65536.0) + 2048;
  const int64_t y0 = t >> 16;
  const int phase = int((t >> 12) & 15);
  const int16_t* taps = warp::map_bank(warp::map_bank_id(bank)).rows(w)[phase];
  const int T = s.img.height;
  std::vector<Ref> out(size_t(width) * height);
  for (int k = 0; k < height; ++k) {
    // One column more than the width keeps index e + 1 below inside the vectors when the width is
    // odd.
    std::vector<double> py(width + 1), pu(width + 1), pv(width + 1), al(width + 1);
    for (int x = 0; x <= width && x < s.img.width; ++x)
      for (int j = 1 - h; j <= h; ++j) {
        // Window rows above the first or below the last line repeat that line. Tap 7 + j belongs
        // to row y0 + k + j, so j = 0 is the line itself.
        const int r = int(std::clamp<int64_t>(y0 + k + j, 0, T - 1));
        const double c = taps[7 + j] / 16384.0;
        py[x] += c * pre(s, x, r, 2);
        pu[x] += c * pre(s, x, r, 1);
        pv[x] += c * pre(s, x, r, 0);
        al[x] += c * s.a(x, r) / 255.0;
      }
    for (int x = 0; x < width; ++x) {
      // Both pixels of a pair use the chroma filtered around the even pixel e, and also that
      // pixel's alpha, al[e]. The low-pass has the same weights as lowpass8, here without the
      // 32-times scale.
      const int e = x & ~1, l = std::max(e - 1, 0);
      const double cu = (3667 * (pu[l] + pu[e + 1]) + 9050 * pu[e]) / 16384;
      const double cv = (3667 * (pv[l] + pv[e + 1]) + 9050 * pv[e]) / 16384;
      out[size_t(k) * width + x] = refOutput(py[x], al[x], cu, cv, al[e], premul_dst, level, scale);
    }
  }
  return out;
}

TEST(Roll, MatchesTheDoublePrecisionReference) {
  struct Case {
    int family, soft, bank, w, h;
    uint8_t src_kind, dst_kind, format;
    double pos;
    uint32_t level_field;
  } cases[] = {
      {0, 0, warp::kBankA, 16, 1, 1, 0, MAP_FORMAT_YUY2, 2.3, 0},
      {2, 0, warp::kBankD, 16, 2, 0, 2, MAP_FORMAT_YUY2, -1.7, 0},
      {3, 1, warp::kBankB, 18, 2, 1, 2, MAP_FORMAT_W210, 5.55, 6144},
      {4, 2, warp::kBankC, 20, 3, 0, 0, MAP_FORMAT_W210, 3.01, 0},
      {5, 3, warp::kBankE, 22, 5, 1, 0, MAP_FORMAT_YUY2, 9.49, 0},
      {5, -4, warp::kBankE, 16, 3, 1, 2, MAP_FORMAT_W210, 0.77, 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << " soft " << c.soft);
    Yuvq src(20, 24, c.src_kind);
    src.noise(11 + c.family, 230, 255);
    Dest d(18, 16, c.format, c.dst_kind);
    const int level = warp::map_blend_level(rollFlags(0, 0, c.level_field));
    ASSERT_EQ(roll(d, {&src.img}, c.pos, rollFlags(c.family, c.soft, c.level_field)),
              map_result::drawn);
    const int scale = c.format == MAP_FORMAT_W210 ? 4 : 1;
    // One step of the destination; a level above 1 scales the line's
    // rounding with it.
    const double tol = std::max(1.0, level / 4096.0);
    const auto ref = rollReference(src, 18, 16, c.pos, c.bank, c.w, c.h,
                                   c.dst_kind == MAP_ALPHA_KIND_PREMULTIPLIED_DEST, level, scale);
    for (int k = 0; k < 16; ++k)
      for (int x = 0; x < 18; ++x) {
        const Ref& r = ref[size_t(k) * 18 + x];
        // Filters with negative taps can push alpha above opaque, but the stored alpha stops at
        // the level, so the reference is capped in the same way.
        ASSERT_NEAR(d.a(x, k), std::min(r.alpha, double(level)), 1.0) << x << "," << k;
        // Above opaque the luma is divided and truncated before the level
        // scales it: one more step.
        ASSERT_NEAR(d.luma(x, k), r.luma, tol + (r.al > 1.0 ? 1.0 : 0.0)) << x << "," << k;
        if (x % 2 == 0) {
          ASSERT_NEAR(d.u(x, k), r.u, tol) << x << "," << k;
          ASSERT_NEAR(d.v(x, k), r.v, tol) << x << "," << k;
        }
      }
    EXPECT_TRUE(d.guardsIntact());
  }
}

// ---- properties ----

TEST(Roll, OneLineDownIsTheSourceShiftedUp) {
  Yuvq src(12, 10, 1);
  src.noise(21);
  Yuvq shifted(src);
  for (int y = 0; y < 10; ++y) std::memcpy(shifted.px(0, y), src.px(0, std::min(y + 1, 9)), 4 * 12);
  for (int family : {0, 4}) {
    Dest a(12, 10), b(12, 10);
    ASSERT_EQ(roll(a, {&src.img}, 1.3, rollFlags(family)), map_result::drawn);
    ASSERT_EQ(roll(b, {&shifted.img}, 0.3, rollFlags(family)), map_result::drawn);
    // A wide filter's window reaches above line 0 only at the top.
    for (int k = family == 0 ? 0 : 1; k < 10; ++k)
      for (int x = 0; x < 12; ++x) {
        ASSERT_EQ(a.luma(x, k), b.luma(x, k));
        ASSERT_EQ(a.a(x, k), b.a(x, k));
        ASSERT_EQ(a.u(x, k), b.u(x, k));
      }
  }
}

TEST(Roll, StackedTilesEqualOneJoinedTile) {
  Yuvq whole(16, 150, 1);
  whole.noise(31);
  const Yuvq top = whole.crop(0, 0, 16, 100), bottom = whole.crop(0, 100, 16, 50);
  for (double pos : {90.4, 97.0, 99.5, -2.0, 148.9}) {
    Dest a(16, 12), b(16, 12);
    ASSERT_EQ(roll(a, {&whole.img}, pos, rollFlags(5, 3)), map_result::drawn);
    ASSERT_EQ(roll(b, {&top.img, &bottom.img}, pos, rollFlags(5, 3)), map_result::drawn);
    EXPECT_TRUE(a.sameAs(b)) << pos;
  }
}

TEST(Roll, StraightAndPremultipliedSourcesAgree) {
  // Into a straight destination the 8-bit premultiplied source's rounding
  // grows with 1 / alpha, so that case keeps alpha near opaque.
  for (uint8_t kind : {uint8_t(0), uint8_t(2)}) {
    Yuvq straight(14, 12, 1);
    // At alpha 64 one rounding step of the premultiplied byte becomes about 255 / 64 = 4 steps of
    // straight colour, but at 250 it stays close to one.
    straight.noise(41, kind == 2 ? 64 : 250, 255);
    const Yuvq premul = straight.premultiplied();
    Dest a(14, 12, MAP_FORMAT_YUY2, kind), b(14, 12, MAP_FORMAT_YUY2, kind);
    ASSERT_EQ(roll(a, {&straight.img}, 2.6, rollFlags(2)), map_result::drawn);
    ASSERT_EQ(roll(b, {&premul.img}, 2.6, rollFlags(2)), map_result::drawn);
    for (int k = 0; k < 12; ++k)
      for (int x = 0; x < 14; ++x) {
        ASSERT_NEAR(a.luma(x, k), b.luma(x, k), 1) << x << "," << k;
        ASSERT_NEAR(a.u(x, k), b.u(x, k), 1) << x << "," << k;
        ASSERT_NEAR(a.a(x, k), b.a(x, k), 1) << x << "," << k;
      }
  }
}

// ---- refusals ----

std::vector<std::string> g_screen;
// The sink is a plain function without a context argument, so the text has to go into a global
// that the tests clear between cases.
void capture(const char* text, int32_t) { g_screen.push_back(text); }

TEST(Roll, RefusalsDrawNothing) {
  // The 4100-pixel tile is wider than the 4091-pixel destination, so the tile does not limit the
  // width in that case and the destination's own width is what gets refused.
  Yuvq src(20, 8), narrow(10, 8), wide(4100, 2);
  src.noise(5);
  narrow.noise(6);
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
      {"level field 4096", 16, {&src.img}, 0, rollFlags(0, 0, 4096), 1, map_result::zero_level},
      {"width 4091", 4091, {&wide.img}, 0, rollFlags(0), 1, map_result::refused_range},
      {"count 0", 16, {}, 0, rollFlags(0), 1, map_result::refused_arguments},
      {"count 5",
       16,
       {&src.img, &src.img, &src.img, &src.img, &src.img},
       0,
       rollFlags(0),
       1,
       map_result::refused_arguments},
      {"tile narrower than tile 0",
       16,
       {&src.img, &narrow.img},
       0,
       rollFlags(0),
       1,
       map_result::refused_arguments},
      {"null tile", 16, {&src.img, none}, 0, rollFlags(0), 1, map_result::refused_arguments},
      {"family 0x3000", 16, {&src.img}, 0, rollFlags(6), 1, map_result::refused_kernels},
      {"family 0x3800", 16, {&src.img}, 0, rollFlags(7), 1, map_result::refused_kernels},
      {"position 32768", 16, {&src.img}, 32768.0, rollFlags(0), 1, map_result::refused_range},
      {"position -32768", 16, {&src.img}, -32768.0, rollFlags(0), 1, map_result::refused_range},
      {"position NaN", 16, {&src.img}, std::nan(""), rollFlags(0), 1, map_result::refused_range},
      {"period 0", 16, {&src.img}, 0, rollFlags(0), 0, map_result::refused_arguments},
  };
  dbg_set_screen_sink(capture);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_screen.clear();
    Dest d(c.dst_width, 4);
    const Dest before(d);
    EXPECT_EQ(roll(d, c.tiles, c.pos, c.flags, 0, c.period), c.want);
    EXPECT_TRUE(d.sameAs(before));
    EXPECT_TRUE(g_screen.empty());
  }
  // A null tile array.
  Dest d(16, 4);
  EXPECT_EQ(warp::roll_rectangle_with(&d.img, nullptr, 1, 0.0, 0, 0, 1),
            map_result::refused_arguments);
  // The sink is shared state that outlives the test; left installed, it would go on collecting the
  // output of later tests.
  dbg_set_screen_sink(nullptr);
}

TEST(Roll, DestinationRefusalsAndTheirMessages) {
  Yuvq src(8, 4);
  struct Case {
    uint8_t format;
    int32_t mode;
    const char* message;  // null: silent
  } cases[] = {
      {MAP_FORMAT_YUY2, MAP_ALPHA_NONE, "roll:yuvq+alpha to yuy2 operation is not supported"},
      {MAP_FORMAT_W210, MAP_ALPHA_NONE, "roll:yuvq+alpha to w210 operation is not supported"},
      {MAP_FORMAT_RGBQ, MAP_ALPHA_PLANE, nullptr},
  };
  dbg_reset_for_test();
  dbg_set_screen_sink(capture);
  for (const Case& c : cases) {
    g_screen.clear();
    Dest d(8, 4, c.format, 0, c.mode);
    const Dest before(d);
    const map_image* t[] = {&src.img};
    EXPECT_EQ(warp::roll_rectangle_with(&d.img, t, 1, 0.0, 0, 0, 1), map_result::refused_format);
    EXPECT_TRUE(d.sameAs(before));
    if (c.message)
      EXPECT_EQ(g_screen, std::vector<std::string>{c.message});
    else
      EXPECT_TRUE(g_screen.empty());
  }
  dbg_set_screen_sink(nullptr);
  // Not yuvq: silent.
  g_screen.clear();
  // Only the format field changes, so the source's format is the single reason for this refusal.
  src.img.format = MAP_FORMAT_RGBQ;
  Dest d(8, 4);
  const map_image* t[] = {&src.img};
  EXPECT_EQ(warp::roll_rectangle_with(&d.img, t, 1, 0.0, 0, 0, 1), map_result::refused_format);
}

// The export draws as the inner form does.
TEST(Roll, ExportDraws) {
  Yuvq src(8, 4);
  src.noise(9);
  Dest a(8, 4), b(8, 4);
  const map_image* t[] = {&src.img};
  EXPECT_EQ(roll_rectangle_status(&a.img, t, 1, 1.25, rollFlags(4), 0, 1), 0);
  warp::roll_rectangle_with(&b.img, t, 1, 1.25, rollFlags(4), 0, 1);
  EXPECT_TRUE(a.sameAs(b));
}

}  // namespace
