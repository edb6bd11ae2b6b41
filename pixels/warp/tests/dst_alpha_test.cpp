// YUY2 destinations with an alpha plane: the opaque-source group and the
// group composing a source's alpha, on hand-made lines (the worked cases of
// their rules and inputs past the supported ranges) and through the driver
// against a Porter-Duff "over" in double precision; W210 sources against
// YUY2 sources a quarter as bright.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "filter_bank.h"
#include "map_rectangle.h"
#include "test_pictures.h"
#include "yuy2_kernels/output_contract.h"
#include "yuy2_kernels/yuy2_output_walk.h"

namespace warp {
namespace {

using warp_test::Picture;

constexpr uint32_t kArea = 0x0000, kLinear = 0x0900, kLanczos3 = 0x2D00;
uint32_t levelFlags(int32_t level) { return uint32_t((level + 4096) & 0x1FFF) << 16; }

// One segment over a colour line and an alpha line of constant values,
// into a destination row of 16 pixels with guards after it.
struct Line {
  static constexpr int kPixels = 16, kGuard = 8;
  alignas(4) uint8_t dst[2 * (kPixels + kGuard)];
  uint16_t alpha[kPixels + kGuard];
  alignas(16) int16_t colour[256] = {};
  int16_t src_alpha[128] = {};
  map_line_context c{};
  map_segment s{};

  Line(int y, int u, int v, int a14 = 16384) {
    for (int j = 0; j < 64; ++j) {
      colour[2 * j] = int16_t(32 * y);
      colour[2 * j + 1] = int16_t(32 * ((j & 1) ? v : u));
      src_alpha[j] = int16_t(a14);
    }
    std::fill(std::begin(dst), std::end(dst), uint8_t(0xA5));
    std::fill(std::begin(alpha), std::end(alpha), uint16_t(0xA5A5));
    c.dst_line = dst;
    c.dst_alpha_line = alpha;
    c.colour_line = colour;
    c.alpha_line = src_alpha;
    c.h_step = 0x10000;
    c.line_coverage = 16384;
    c.level = 4096;
    c.h_coef_luma = c.h_coef_chroma = &kBankARows[0][0][0];
    s.src_pos = 8 << 16;
    s.pad_left = 4;
    s.last_index = 9;
  }
  void dest(int x, int y, int a) {
    dst[2 * x] = uint8_t(y);
    alpha[x] = uint16_t(a);
  }
  void chroma(int x, int u, int v) {
    dst[4 * (x / 2) + 1] = uint8_t(u);
    dst[4 * (x / 2) + 3] = uint8_t(v);
  }
  // The main run from pixel `col` with first coverage `first`, width total.
  void span(int col, int32_t first, int32_t width) {
    s.span_col = col;
    s.span_first = first;
    s.span_width = width;
    s.src_pos = (8 + col) << 16;
  }
  void mode(bool accumulate, bool premultiplied) {
    c.accumulate = accumulate;
    c.dst_alpha_kind = premultiplied ? 2 : 0;
  }
  bool guardsKept() const {
    for (int i = 2 * kPixels; i < 2 * (kPixels + kGuard); ++i)
      if (dst[i] != 0xA5) return false;
    for (int i = kPixels; i < kPixels + kGuard; ++i)
      if (alpha[i] != 0xA5A5) return false;
    return true;
  }
};

// ---- the opaque source into a destination with alpha ----

TEST(DstAlphaYuy2, WorkedCases) {
  const map_output_group& g = yuy2_output_group_dst_alpha();
  struct Case {
    const char* what;
    bool accumulate, premultiplied;
    int32_t level, col, first, width, draws;
    int s_y, d_y, a0, a1;  // source luma, destination luma and alphas of pixels 0, 1
    int want_y0, want_a0, want_y1, want_a1, want_u;  // -1: not checked
  };
  const Case cases[] = {
      {"straight blend half", false, false, 4096, 0, 0x8000, 0x8000, 1, 200, 100, 4096, 4096, 150,
       4096, -1, -1, -1},
      {"premultiplied blend half", false, true, 4096, 0, 0x8000, 0x8000, 1, 200, 100, 4096, 4096,
       150, 4096, -1, -1, -1},
      {"straight onto transparent", false, false, 4096, 0, 0x8000, 0x8000, 1, 200, 37, 0, 0, 200,
       2048, -1, -1, 200},
      {"straight accumulate onto transparent", true, false, 4096, 0, 0x3000, 0x3000, 1, 200, 37, 0,
       0, 200, 768, -1, -1, 200},
      {"premultiplied accumulate, two halves", true, true, 4096, 0, 0x8000, 0x8000, 2, 255, 16, 0,
       0, 255, 4096, -1, -1, -1},
      {"pair at level 2048, alphas 0 and 4096", false, false, 2048, 0, 0x10000, 0x20000, 1, 200,
       101, 0, 4096, 200, 2048, 151, 4096, 200},
      {"pair at full level sets", true, true, 4096, 0, 0x10000, 0x20000, 1, 200, 90, 300, 9000, 200,
       4096, 200, 4096, 200},
      {"accumulated pair at level 2048 is set", true, false, 2048, 0, 0x10000, 0x20000, 1, 200, 90,
       3000, 9000, 200, 2048, 200, 2048, 200},
      {"accumulated single at level 2048 adds", true, false, 2048, 1, 0x10000, 0x10000, 1, 200, 90,
       3000, 2048, -1, -1, (90 * 2048 + 200 * 2048 + 2048) / 4096, 4096, -1},
  };
  for (const Case& k : cases) {
    Line L(k.s_y, 200, 60);
    L.mode(k.accumulate, k.premultiplied);
    L.c.level = k.level;
    for (int x = 0; x < 4; ++x) L.dest(x, k.d_y, (x & 1) ? k.a1 : k.a0);
    L.chroma(0, 128, 128);
    for (int d = 0; d < k.draws; ++d) {
      L.span(k.col, k.first, k.width);
      g.slot[kOutputLinear](&L.c, &L.s);
    }
    SCOPED_TRACE(k.what);
    const int got[5] = {L.dst[0], L.alpha[0], L.dst[2], L.alpha[1], L.dst[1]};
    const int want[5] = {k.want_y0, k.want_a0, k.want_y1, k.want_a1, k.want_u};
    for (int i = 0; i < 5; ++i)
      if (want[i] >= 0) {
        EXPECT_EQ(want[i], got[i]) << "value " << i;
      }
    EXPECT_TRUE(L.guardsKept());
  }
}

TEST(DstAlphaYuy2, WeightZeroAndOddStartKeepChroma) {
  const map_output_group& g = yuy2_output_group_dst_alpha();
  Line L(200, 20, 240);
  for (int x = 0; x < 8; ++x) L.dest(x, 50, 1000);
  L.chroma(0, 70, 80);
  L.chroma(2, 70, 80);
  // A first coverage rounding to a Q12 weight of 0.
  L.span(0, 0x8, 0x8);
  g.slot[kOutputArea](&L.c, &L.s);
  EXPECT_EQ(50, L.dst[0]);
  EXPECT_EQ(1000, L.alpha[0]);
  EXPECT_EQ(70, L.dst[1]);
  // An odd first pixel is drawn singly without its pair's chroma.
  L.span(1, 0x10000, 0x30000);
  g.slot[kOutputLinear](&L.c, &L.s);
  EXPECT_EQ(70, L.dst[1]);
  EXPECT_EQ(80, L.dst[3]);
  EXPECT_EQ(200, L.dst[2]);
  EXPECT_EQ(20, L.dst[5]);  // the next pair by the pair path
  EXPECT_EQ(4096, L.alpha[3]);
}

// ---- a source with alpha into a destination with alpha ----

TEST(BothAlphaYuy2, WorkedCases) {
  const map_output_group& g = yuy2_output_group_src_dst_alpha();
  struct Case {
    const char* what;
    bool accumulate, premultiplied;
    int32_t width, draws;
    int s_y, s_c, a14;  // source luma, chroma, alpha-line sample
    int d_y, d_c, a;    // destination luma, chroma, alpha
    int want_y, want_c, want_a;
  };
  const Case cases[] = {
      {"premultiplied blend", false, true, 0x10000, 1, 108, 128, 8192, 100, 128, 4096, 150, 128,
       4096},
      {"straight blend", false, false, 0x10000, 1, 108, 128, 8192, 100, 128, 4096, 150, 128, 4096},
      {"alpha past opaque, single", false, true, 0x10000, 1, 250, 200, 18000, 100, 60, 4096, 228,
       200, 4096},
      {"alpha past opaque, pair", false, true, 0x20000, 1, 250, 200, 18000, 100, 60, 4096, 228, 207,
       4096},
      {"premultiplied accumulate, one half", true, true, 0x8000, 1, 235, 128, 16384, 16, 128, 0,
       126, 128, 2048},
      {"premultiplied accumulate, two halves", true, true, 0x8000, 2, 235, 128, 16384, 16, 128, 0,
       236, 128, 4096},
      {"straight accumulate, one half", true, false, 0x8000, 1, 235, 128, 16384, 16, 128, 0, 235,
       128, 2048},
      {"straight accumulate, two halves", true, false, 0x8000, 2, 235, 128, 16384, 16, 128, 0, 235,
       128, 4096},
      {"accumulated pair is set", true, true, 0x20000, 1, 100, 128, 16384, 200, 128, 3000, 100, 128,
       4096},
      {"accumulated single adds", true, true, 0x10000, 1, 100, 128, 16384, 200, 128, 3000, 255, 128,
       7096},
      // Alpha 40000 is a large opacity: k = 20000 of it stays.
      {"unsigned destination alpha", false, false, 0x10000, 1, 108, 128, 8192, 100, 128, 40000,
       (84 * 20000 + 92 * 4096) / 22048 + 16, 128, 22048},
  };
  for (const Case& k : cases) {
    Line L(k.s_y, k.s_c, k.s_c, k.a14);
    L.mode(k.accumulate, k.premultiplied);
    for (int x = 0; x < 4; ++x) L.dest(x, k.d_y, k.a);
    L.chroma(0, k.d_c, k.d_c);
    for (int d = 0; d < k.draws; ++d) {
      L.span(0, std::min(k.width, 0x10000), k.width);
      g.slot[kOutputLinear](&L.c, &L.s);
    }
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.want_y, L.dst[0]);
    EXPECT_EQ(k.want_c, L.dst[1]);
    EXPECT_EQ(k.want_a, L.alpha[0]);
    EXPECT_TRUE(L.guardsKept());
  }
}

TEST(BothAlphaYuy2, TransparentPixelsAndEdges) {
  const map_output_group& g = yuy2_output_group_src_dst_alpha();
  // An even pixel with alpha below one next to an opaque odd pixel.
  {
    Line L(200, 50, 50, 16384);
    L.src_alpha[8] = 1;  // (1 + 2) >> 2 = 0 under the linear rounding too
    for (int x = 0; x < 4; ++x) L.dest(x, 90, 1000);
    L.chroma(0, 77, 77);
    L.span(0, 0x10000, 0x20000);
    g.slot[kOutputLinear](&L.c, &L.s);
    EXPECT_EQ(90, L.dst[0]);
    EXPECT_EQ(1000, L.alpha[0]);
    EXPECT_EQ(77, L.dst[1]);
    EXPECT_EQ(200, L.dst[2]);
    EXPECT_EQ(4096, L.alpha[1]);
  }
  // Edge runs: nothing where the sample is at most 1; the luma taken out
  // of premultiplied form where it passes opaque.
  for (int a14 : {1, 20000}) {
    Line L(200, 50, 50, a14);
    for (int x = 0; x < 8; ++x) L.dest(x, 90, 1000);
    L.s.left_col = 0;
    L.s.left_first = 0x10000;
    L.s.left_width = 0x60000;
    g.slot[kOutputLeftEdge](&L.c, &L.s);
    const int sa = (a14 + 2) >> 2;
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(a14 == 1 ? 90 : (200 - 16) * 4096 / sa + 16, L.dst[2 * x]) << a14;
      EXPECT_EQ(a14 == 1 ? 1000 : 4096, L.alpha[x]) << a14;
    }
    EXPECT_EQ(90, L.dst[12]);
  }
  // Slot 12 draws nothing.
  Line L(200, 50, 50);
  L.span(0, 0x10000, 0x80000);
  g.slot[kOutputEmpty](&L.c, &L.s);
  EXPECT_EQ(0xA5, L.dst[0]);
}

// Levels past full strength, alpha elements past their ranges and the
// divisions they reach: stored bytes limited, alpha saturated, no division
// by zero, nothing written past the run; in every slot, mode and kind.
TEST(DestinationAlphaGroups, OutOfRangeInputs) {
  const map_output_group* groups[] = {&yuy2_output_group_dst_alpha(),
                                      &yuy2_output_group_src_dst_alpha()};
  for (int gi = 0; gi < 2; ++gi)
    for (int32_t level : {4096, 4100, 8188})
      for (int a : {0xFFFF, 0x8000, 0, 4096, 16384, 65535 - 4096})
        for (int m = 0; m < 4; ++m)
          for (int slot = 0; slot < kOutputSlots; ++slot) {
            Line L(235, 240, 16, gi ? 20000 : 16384);
            L.mode(m & 1, m & 2);
            L.c.level = level;
            L.c.h_coef_luma = L.c.h_coef_chroma = &kBankDRows[0][0][0];
            for (int x = 0; x < Line::kPixels; ++x) L.dest(x, 16, a);
            L.span(1, 0x8000, 0xC8000);
            L.s.left_col = 0, L.s.left_first = 0x10000, L.s.left_width = 0x10000;
            L.s.right_col = 14, L.s.right_first = 0x6000, L.s.right_width = 0x16000;
            groups[gi]->slot[slot](&L.c, &L.s);
            SCOPED_TRACE(testing::Message() << "group " << gi << " level " << level << " alpha "
                                            << a << " mode " << m << " slot " << slot);
            ASSERT_TRUE(L.guardsKept());
            for (int x = 0; x < Line::kPixels; ++x) {
              // Signed elements of drawn pixels never wrap to negative.
              ASSERT_TRUE(gi == 1 || L.alpha[x] == a || int16_t(L.alpha[x]) >= 0);
              // A white source over black never turns darker than it was.
              ASSERT_GE(L.dst[2 * x], 16);
            }
          }
}

TEST(DestinationAlphaGroups, AccumulatedAlphaSaturates) {
  struct Case {
    int group;
    uint16_t before, want;
  };
  for (const Case k : {Case{0, 30000, 32767}, Case{0, 32767, 32767}, Case{1, 63000, 65535},
                       Case{1, 65535, 65535}}) {
    const map_output_group& g =
        k.group ? yuy2_output_group_src_dst_alpha() : yuy2_output_group_dst_alpha();
    for (bool premultiplied : {false, true}) {
      Line L(200, 128, 128);
      L.mode(true, premultiplied);
      L.dest(1, 100, k.before);
      L.span(1, 0x10000, 0x10000);  // one odd pixel, drawn singly: it adds
      g.slot[kOutputLinear](&L.c, &L.s);
      EXPECT_EQ(k.want, L.alpha[1]) << k.group << " " << premultiplied;
    }
  }
}

TEST(DestinationAlphaGroups, DivisorsNotPositiveKeepThePixel) {
  // Straight blend at level 8188 over alpha 16384: the old colour's weight
  // is about -16384 and the divisor negative.
  for (int gi = 0; gi < 2; ++gi) {
    const map_output_group& g =
        gi ? yuy2_output_group_src_dst_alpha() : yuy2_output_group_dst_alpha();
    Line L(200, 60, 60);
    L.mode(false, false);
    L.c.level = 8188;
    L.dest(1, 77, 16384);
    L.span(1, 0x10000, 0x10000);
    g.slot[kOutputLinear](&L.c, &L.s);
    EXPECT_EQ(77, L.dst[2]) << gi;
    EXPECT_EQ(16384, L.alpha[1]) << gi;
  }
}

TEST(DestinationAlphaGroups, LevelsPastFullStrengthClamp) {
  // The pair path blends with a negative old-colour weight: 235 over 16 at
  // level 8188 passes 255 and must stay white.
  for (int gi = 0; gi < 2; ++gi)
    for (int m = 0; m < 4; ++m) {
      const map_output_group& g =
          gi ? yuy2_output_group_src_dst_alpha() : yuy2_output_group_dst_alpha();
      Line L(235, 240, 240);
      L.mode(m & 1, m & 2);
      L.c.level = 8188;
      for (int x = 0; x < 4; ++x) L.dest(x, 16, 4096);
      L.chroma(0, 128, 128);
      L.span(0, 0x10000, 0x40000);
      g.slot[kOutputLinear](&L.c, &L.s);
      EXPECT_GE(L.dst[0], 235) << gi << " " << m;
      EXPECT_GE(L.dst[1], 240) << gi << " " << m;
    }
}

// Two accumulated draws whose coverages make one whole pixel leave it
// opaque.
TEST(DestinationAlphaGroups, CoveragesSummingToOneMakeOpaque) {
  for (int gi = 0; gi < 2; ++gi)
    for (int32_t c1 : {0x1000, 0x6000, 0x6003, 0x9FF1, 0xC000})
      for (bool premultiplied : {false, true}) {
        const map_output_group& g =
            gi ? yuy2_output_group_src_dst_alpha() : yuy2_output_group_dst_alpha();
        Line L(180, 100, 150);
        L.mode(true, premultiplied);
        L.dest(1, 16, 0);
        for (int32_t c : {c1, 0x10000 - c1}) {
          L.span(1, c, c);
          g.slot[kOutputLinear](&L.c, &L.s);
        }
        EXPECT_EQ(4096, L.alpha[1]) << gi << " " << std::hex << c1;
      }
}

// ---- through the driver ----

map_result draw(Picture& dst, const Picture& src, float sw, float sh, uint32_t flags) {
  return map_result(map_rectangle_status(&dst.img, 0, 0, float(dst.img.width),
                                         float(dst.img.height), &src.img, 0, 0, sw, sh, flags, 0,
                                         1));
}

double coverage(int32_t x, int32_t y, double x0, double y0, double x1, double y1) {
  const double cx = std::max(0.0, std::min(x + 1.0, x1) - std::max(double(x), x0));
  const double cy = std::max(0.0, std::min(y + 1.0, y1) - std::max(double(y), y0));
  return cx * cy;
}

// "Over" of a source colour (straight, 8-bit) with opacity a into a
// destination of colour d and alpha da (fractions), about black b: the new
// colour, straight or premultiplied, and the new alpha.
struct Over {
  double colour, alpha;
};
Over over(double s, double a, double d, double da, double b, bool premultiplied) {
  const double na = a + da * (1 - a);
  if (premultiplied) return {b + (s - b) * a + (d - b) * (1 - a), na};
  if (na <= 0) return {d, 0};
  return {b + ((s - b) * a + (d - b) * da * (1 - a)) / na, na};
}

// A destination of noise and random alpha, premultiplied when asked.
Picture destination(int32_t w, int32_t h, uint32_t seed, bool premultiplied) {
  Picture d(w, h, MAP_FORMAT_YUY2, true, premultiplied ? 2 : 0);
  d.noise(seed);
  std::mt19937 rng(seed);
  for (auto& a : d.alpha) a = uint16_t(rng() % 4097);
  if (premultiplied)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const double al = d.alpha[size_t(w) * y + x] / 4096.0;
        d.luma(x, y) = uint8_t(std::lround(16 + (d.luma(x, y) - 16) * al));
        if ((x & 1) == 0) {
          d.u(x, y) = uint8_t(std::lround(128 + (d.u(x, y) - 128) * al));
          d.v(x, y) = uint8_t(std::lround(128 + (d.v(x, y) - 128) * al));
        }
      }
  return d;
}

// One colour and one opacity resized onto random fractional rectangles, in
// blend mode at several levels: every filter reproduces the colour and the
// alpha, so each pixel is "over" with a = share × level × source alpha (the
// pair's chroma at its even pixel's share).
TEST(DestinationAlphaGroups, FractionalMapsMatchOverReference) {
  std::mt19937 rng(43);
  for (int trial = 0; trial < 64; ++trial) {
    const bool src_alpha = trial & 1, premultiplied = trial & 2;
    const uint32_t family =
        std::array<uint32_t, 4>{kArea, kLinear, kLanczos3, 0x1B00u}[trial / 4 % 4];
    const int32_t level = trial % 16 < 8 ? 4096 : 1024 + 4 * int32_t(rng() % 768);
    const int32_t sw = 12, sh = 8;
    const int32_t a12 = src_alpha ? 1 + int32_t(rng() % 4096) : 4096;
    const double al = a12 / 4096.0;
    const int cy = 16 + int(rng() % 220), cu = 16 + int(rng() % 225), cv = 16 + int(rng() % 225);
    Picture src(sw, sh, MAP_FORMAT_YUY2, src_alpha, 0);
    // The source's colour premultiplied about black (its alpha kind 0).
    src.fill(uint8_t(16 + std::floor((cy - 16) * al)), uint8_t(128 + std::floor((cu - 128) * al)),
             uint8_t(128 + std::floor((cv - 128) * al)));
    if (src_alpha) std::fill(src.alpha.begin(), src.alpha.end(), uint16_t(a12));
    // The straight colour the premultiplied bytes stand for.
    const double sy = 16 + (src.luma(0, 0) - 16) / al, su = 128 + (src.u(0, 0) - 128) / al,
                 sv = 128 + (src.v(0, 0) - 128) / al;
    Picture dst = destination(40, 24, uint32_t(trial), premultiplied);
    const Picture before = dst;
    std::uniform_real_distribution<float> u(0, 1);
    const bool whole = trial % 3 == 0;  // 1:1 on whole pixels, else fractional
    const float dx0 = whole ? 4 : 9 * u(rng), dy0 = whole ? 2 : 5 * u(rng);
    const float dx1 = whole ? 4 + sw : dx0 + 3 + 24 * u(rng),
                dy1 = whole ? 2 + sh : dy0 + 2 + 14 * u(rng);
    const float sx0 = whole ? 0 : 2 * u(rng), sx1 = whole ? sw : sw - 2 * u(rng);
    ASSERT_EQ(map_result::drawn,
              map_result(map_rectangle_status(&dst.img, dx0, dy0, dx1, dy1, &src.img, sx0, 0, sx1,
                                              sh, family | levelFlags(level), 0, 1)));
    Picture& b = const_cast<Picture&>(before);
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << " pixel " << x << "," << y);
        const double a = coverage(x, y, dx0, dy0, dx1, dy1) * level / 4096.0 * al;
        const double da = b.alpha[size_t(40) * y + x] / 4096.0;
        const Over o = over(sy, a, b.luma(x, y), da, 16, premultiplied);
        // Straight colours are quotients truncated toward zero.
        const double tol = premultiplied ? 1.01 : 1.5;
        ASSERT_NEAR(std::clamp(o.colour, 0.0, 255.0), dst.luma(x, y), tol);
        ASSERT_NEAR(o.alpha * 4096, dst.alpha[size_t(40) * y + x], 3.0);
        if (x & 1) continue;
        const double dae = b.alpha[size_t(40) * y + x] / 4096.0;
        const Over ou = over(su, a, b.u(x, y), dae, 128, premultiplied);
        const Over ov = over(sv, a, b.v(x, y), dae, 128, premultiplied);
        ASSERT_NEAR(std::clamp(ou.colour, 0.0, 255.0), dst.u(x, y), tol);
        ASSERT_NEAR(std::clamp(ov.colour, 0.0, 255.0), dst.v(x, y), tol);
      }
  }
}

// Random pictures at 1:1: every pixel is its source pixel "over" the
// destination pixel with the source pixel's alpha, the pair's chroma with
// the even pixel's.
TEST(DestinationAlphaGroups, OneToOneMatchesOverReference) {
  for (uint32_t family : {kArea, kLinear, kLanczos3})
    for (bool premultiplied : {false, true}) {
      const int32_t w = 32, h = 8;
      Picture src(w, h, MAP_FORMAT_YUY2, true, 0);
      src.noise(8);
      std::mt19937 rng(9);
      for (auto& a : src.alpha)
        a = uint16_t(rng() % 4 == 0 ? 0 : rng() % 4 == 0 ? 4096 : rng() % 4097);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const double al = src.alpha[size_t(w) * y + x] / 4096.0;
          src.luma(x, y) = uint8_t(std::floor(16 + (src.luma(x, y) - 16) * al));
          if ((x & 1) == 0) {
            src.u(x, y) = uint8_t(std::floor(128 + (src.u(x, y) - 128) * al));
            src.v(x, y) = uint8_t(std::floor(128 + (src.v(x, y) - 128) * al));
          }
        }
      Picture dst = destination(w, h, 10, premultiplied);
      const Picture before = dst;
      ASSERT_EQ(map_result::drawn, draw(dst, src, float(w), float(h), family));
      Picture& b = const_cast<Picture&>(before);
      const double tol = premultiplied ? 1.01 : 1.5;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y << " family " << std::hex
                                          << family << " premultiplied " << premultiplied);
          const size_t i = size_t(w) * y + x;
          const double a = src.alpha[i] / 4096.0, da = b.alpha[i] / 4096.0;
          if (a == 0) {
            ASSERT_EQ(b.luma(x, y), dst.luma(x, y));
            ASSERT_EQ(b.alpha[i], dst.alpha[i]);
            continue;
          }
          const double sy = 16 + (src.luma(x, y) - 16) / a;
          const Over o = over(sy, a, b.luma(x, y), da, 16, premultiplied);
          ASSERT_NEAR(o.colour, dst.luma(x, y), tol);
          ASSERT_NEAR(o.alpha * 4096, dst.alpha[i], 1.0);
          if (x & 1) continue;
          const double su = 128 + (src.u(x, y) - 128) / a, sv = 128 + (src.v(x, y) - 128) / a;
          ASSERT_NEAR(std::clamp(over(su, a, b.u(x, y), da, 128, premultiplied).colour, 0.0, 255.0),
                      dst.u(x, y), tol);
          ASSERT_NEAR(std::clamp(over(sv, a, b.v(x, y), da, 128, premultiplied).colour, 0.0, 255.0),
                      dst.v(x, y), tol);
        }
    }
}

// A straight and a premultiplied destination fed the same source agree
// once the straight one is premultiplied; the alphas are the same.
TEST(DestinationAlphaGroups, StraightAndPremultipliedDestinationsAgree) {
  // Filters that keep the values in range: clamping a straight colour and
  // a premultiplied one cut at different places.
  for (uint32_t family : {kArea, kLinear})
    for (bool src_alpha : {false, true}) {
      Picture src(36, 12, MAP_FORMAT_YUY2, src_alpha, 0);
      src.noise(5, 40, 200);
      if (src_alpha) {
        std::mt19937 rng(6);
        for (auto& a : src.alpha) a = 4096;
        // Premultiplied about black with one alpha a row.
        for (int32_t y = 0; y < 12; ++y) {
          const int32_t a = int32_t(rng() % 4097);
          for (int32_t x = 0; x < 36; ++x) {
            src.alpha[size_t(36) * y + x] = uint16_t(a);
            src.luma(x, y) = uint8_t(16 + (src.luma(x, y) - 16) * a / 4096);
            src.row(y)[2 * x + 1] = uint8_t(128 + (src.row(y)[2 * x + 1] - 128) * a / 4096);
          }
        }
      }
      Picture straight = destination(48, 16, 7, false);
      Picture pre = straight;
      pre.img.alpha_kind = 2;
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 96; ++x) {
          const int owner = (x & 1) ? (x / 4) * 2 : x / 2;  // chroma belongs to the even pixel
          const double a = pre.alpha[size_t(48) * y + owner] / 4096.0;
          const double blk = (x & 1) ? 128 : 16;
          pre.row(y)[x] = uint8_t(std::lround(blk + (pre.row(y)[x] - blk) * a));
        }
      ASSERT_EQ(map_result::drawn, draw(straight, src, 36, 12, family));
      ASSERT_EQ(map_result::drawn, draw(pre, src, 36, 12, family));
      EXPECT_EQ(straight.alpha, pre.alpha);
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 96; ++x) {
          const int owner = (x & 1) ? (x / 4) * 2 : x / 2;
          const double a = straight.alpha[size_t(48) * y + owner] / 4096.0;
          const double blk = (x & 1) ? 128 : 16;
          ASSERT_NEAR(blk + (straight.row(y)[x] - blk) * a, pre.row(y)[x], 2.0)
              << "byte " << x << " row " << y << " family " << std::hex << family << " src alpha "
              << src_alpha;
        }
    }
}

// ---- W210 sources ----

Picture w210Of(const Picture& p) {
  Picture w(p.img.width, p.img.height, MAP_FORMAT_W210, !p.alpha.empty(), p.img.alpha_kind);
  if (!p.alpha.empty()) w.alpha = p.alpha, w.rebind();
  Picture& q = const_cast<Picture&>(p);
  for (int32_t y = 0; y < p.img.height; ++y)
    for (int32_t j = 0; j < 2 * p.img.width; ++j) w.words(y)[j] = uint16_t(4 * q.row(y)[j]);
  return w;
}

TEST(W210Source, MapsLikeTheYuy2PictureAQuarterAsBright) {
  for (uint32_t family : {kArea, kLinear, 0x1B00u, kLanczos3})
    for (int pairing = 0; pairing < 4; ++pairing) {
      const bool src_a = pairing & 2, dst_a = pairing & 1;
      // Composing sources stay with filters that keep the alpha in range.
      if (src_a && family >= 0x1B00u) continue;
      for (uint8_t kind : {uint8_t(0), uint8_t(MAP_ALPHA_KIND_STRAIGHT_SOURCE)}) {
        if (!src_a && kind) continue;
        Picture src(36, 12, MAP_FORMAT_YUY2, src_a, kind);
        src.noise(21, 60, 190);
        std::mt19937 rng(22);
        for (auto& a : src.alpha) a = uint16_t(rng() % 4097);
        const Picture src10 = w210Of(src);
        Picture a(48, 20, MAP_FORMAT_YUY2, dst_a, 2);
        a.noise(23);
        Picture b = a;
        ASSERT_EQ(map_result::drawn, draw(a, src, 36, 12, family));
        ASSERT_EQ(map_result::drawn, draw(b, src10, 36, 12, family));
        EXPECT_EQ(a.bytes, b.bytes) << std::hex << family << " pairing " << pairing;
        EXPECT_EQ(a.alpha, b.alpha) << std::hex << family << " pairing " << pairing;
      }
    }
}

TEST(W210Source, VerticalFamily7TakesTheBilinearSlot) {
  Picture src(16, 12, MAP_FORMAT_YUY2);
  src.noise(3, 60, 190);
  const Picture src10 = w210Of(src);
  Picture a(16, 40), b(16, 40);
  // Family 7 has no W210 member: the same picture as the vertical linear
  // family, whose rows are the bilinear slot.
  ASSERT_EQ(map_result::drawn, draw(a, src10, 16, 12, 0x0100 | 0x3800));
  Picture words10(16, 12, MAP_FORMAT_W210);
  std::fill(words10.bytes.begin(), words10.bytes.end(), 0xFF);  // words 0xFFFF
  ASSERT_EQ(map_result::drawn, draw(b, words10, 16, 12, 0x0100 | 0x3800));
  for (uint8_t v : b.bytes) ASSERT_EQ(255, v);
  EXPECT_NE(a.bytes, std::vector<uint8_t>(a.bytes.size(), 0));
}

// Words a little past the 10-bit range give line values past 255 even
// through filters without negative taps: they are stored as white, not
// wrapped.
TEST(W210Source, ValuesPastWhiteAreClamped) {
  for (uint32_t family : {kArea, kLinear, kLanczos3})
    for (bool dst_a : {false, true}) {
      Picture src(16, 8, MAP_FORMAT_W210);
      for (int32_t y = 0; y < 8; ++y) std::fill(src.words(y), src.words(y) + 32, uint16_t(1100));
      Picture dst(16, 8, MAP_FORMAT_YUY2, dst_a, 2);
      ASSERT_EQ(map_result::drawn, draw(dst, src, 16, 8, family));
      for (uint8_t v : dst.bytes) ASSERT_EQ(255, v) << std::hex << family << " " << dst_a;
    }
}

TEST(W210Source, DestinationsInW210AreRefused) {
  Picture src(8, 8, MAP_FORMAT_W210), dst(8, 8, MAP_FORMAT_W210, true, 0);
  EXPECT_EQ(map_result::refused_kernels, draw(dst, src, 8, 8, kLinear));
}

}  // namespace
}  // namespace warp

namespace warp {
namespace {

// On whole-pixel steps the tap sampler reads only the one non-zero tap of
// the phase rows that have one; the values are those of the full sums.
TEST(TapSamplerLoneTap, SameValuesAsTheFullSums) {
  std::mt19937 rng(77);
  alignas(16) int16_t line[512];
  int16_t alpha[256];
  for (auto& v : line) v = int16_t(int(rng() % 12000) - 2000);
  for (auto& v : alpha) v = int16_t(int(rng() % 20000) - 1000);
  for (int bank = 0; bank < 3; ++bank)
    for (int32_t ph = 0; ph < 16; ++ph)
      for (int32_t step : {0x10000, 0x20000, 0x30000}) {
        yuy2_out::TapSampler<2> a, b;
        for (yuy2_out::TapSampler<2>* t : {&a, &b}) {
          t->x = (20 << 16) + (ph << 12);
          t->step = step;
          t->l = line;
          t->al = alpha;
          t->alpha_q12 = bank == 1;
          t->luma_rows = bank == 2 ? &kBankDRows[0][0][0] : &kBankARows[0][0][0];
          t->chroma_rows = t->luma_rows;
          t->kc = yuy2_out::supportHalfWidth(t->chroma_rows, 2);
        }
        a.findLoneTap();
        if (ph == 0) {
          EXPECT_GE(a.lone, 0);
        }
        for (int32_t k = 0; k < 30; ++k) {
          const int32_t pos = a.x + k * step;
          ASSERT_EQ(b.lumaRaw(pos), a.lumaRaw(pos)) << bank << " " << ph;
          ASSERT_EQ(b.alpha(pos), a.alpha(pos)) << bank << " " << ph;
          int32_t u0, v0, u1, v1;
          b.chromaRaw(pos, u0, v0);
          a.chromaRaw(pos, u1, v1);
          ASSERT_EQ(u0, u1) << bank << " " << ph;
          ASSERT_EQ(v0, v1) << bank << " " << ph;
        }
      }
}

}  // namespace
}  // namespace warp
