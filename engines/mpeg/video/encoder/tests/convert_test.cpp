// Encoder input conversion and pre-filter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mve_convert.h"
#include "mve_filter.h"
#include "test_buffers.h"
#include "video/common/resample.h"

namespace {

// ---- input conversion ----

struct Slot {
  // An encoder instance with planes of its own. The planes hold raw pointers into the three
  // vectors, so these must not be resized after construction.
  mve_instance inst{};
  std::vector<uint8_t> y, cb, cr;
  mve_planes planes{};
  // Format 1 halves the chroma height and other values keep it; the chroma width is W / 2 in every
  // case.
  Slot(int W, int H, int format, bool progressive_seq = false) {
    inst.coded_width = W;
    inst.coded_height = H;
    // Strides round up to 16, which leaves padding for the tests to inspect: a width of 44 gets a
    // luma stride of 48, and its 22 chroma samples a stride of 32.
    inst.luma_stride = (W + 15) & ~15;
    inst.luma_rows = H;
    inst.chroma_format = format;
    inst.chroma_width = W / 2;
    inst.chroma_height = format == 1 ? H / 2 : H;
    inst.chroma_stride = ((W / 2) + 15) & ~15;
    inst.chroma_rows = inst.chroma_height;
    inst.progressive_sequence = progressive_seq;
    // 0xEE marks bytes that nothing has written.
    y.assign(size_t(inst.luma_stride) * H, 0xEE);
    cb.assign(size_t(inst.chroma_stride) * inst.chroma_rows, 0xEE);
    cr.assign(size_t(inst.chroma_stride) * inst.chroma_rows, 0xEE);
    planes = {y.data(), cb.data(), cr.data()};
  }
  uint8_t Y(int x, int r) const { return y[size_t(r) * inst.luma_stride + x]; }
  uint8_t Cb(int x, int r) const { return cb[size_t(r) * inst.chroma_stride + x]; }
  uint8_t Cr(int x, int r) const { return cr[size_t(r) * inst.chroma_stride + x]; }
  // Looks at the whole buffers, so a write into the padding counts as well.
  bool untouched() const {
    for (auto* p : {&y, &cb, &cr})
      for (uint8_t v : *p)
        if (v != 0xEE) return false;
    return true;
  }
};

// YUY2 where every byte says where it came from: Y = line * 3 + x, Cb and
// Cr distinct per line.
std::vector<uint8_t> yuy2(int w, int h, uint32_t seed) {
  // The bytes come from a seeded generator, so a given seed yields the same picture on each run.
  std::vector<uint8_t> p(size_t(2 * w) * h);
  std::mt19937 rng(seed);
  for (auto& b : p) b = uint8_t(rng());
  return p;
}
int src_cb(const std::vector<uint8_t>& s, int w, int line, int i) {
  return s[size_t(line) * 2 * w + 4 * i + 1];
}
int src_cr(const std::vector<uint8_t>& s, int w, int line, int i) {
  return s[size_t(line) * 2 * w + 4 * i + 3];
}

// With equal source and coded sizes no scaling takes part, so each output sample can be traced to
// one or two source lines.
TEST(InputConversion, SameSizeLineMapping) {
  struct Case {
    const char* name;
    uint32_t mode;
    int format;
    // chroma line j -> the two source lines averaged (equal: one line)
    int (*l0)(int);
    int (*l1)(int);
  };
  const Case cases[] = {
      {"420 progressive average", mve_cv_progressive, 1, [](int j) { return 2 * j; },
       [](int j) { return 2 * j + 1; }},
      {"420 interlaced average", 0, 1, [](int j) { return 4 * (j / 2) + j % 2; },
       [](int j) { return 4 * (j / 2) + j % 2 + 2; }},
      {"420 progressive point", mve_cv_progressive | mve_cv_point_chroma, 1,
       [](int j) { return 2 * j; }, [](int j) { return 2 * j; }},
      {"420 interlaced point", mve_cv_point_chroma, 1, [](int j) { return 4 * (j / 2) + j % 2; },
       [](int j) { return 4 * (j / 2) + j % 2; }},
      {"422", 0, 2, [](int j) { return j; }, [](int j) { return j; }},
      {"422 point", mve_cv_point_chroma, 2, [](int j) { return j; }, [](int j) { return j; }},
  };
  // 48 is a multiple of 16 and 44 is not, so a row's leftover samples are checked too.
  for (int W : {48, 44}) {
    const int H = 16;
    auto src = yuy2(W, H, 1);
    for (const auto& k : cases) {
      SCOPED_TRACE(testing::Message() << k.name << " width " << W);
      Slot s(W, H, k.format);
      mve_convert(&s.inst, &s.planes, k.mode, src.data(), 2 * W, W, H, 0);
      for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; ++x) ASSERT_EQ(s.Y(x, r), src[size_t(r) * 2 * W + 2 * x]);
      const int lines = k.format == 1 ? H / 2 : H;
      for (int j = 0; j < lines; ++j)
        for (int i = 0; i < W / 2; ++i) {
          // Where both mappings name the same line, (2 * v + 1) >> 1 gives v back, so one formula
          // serves averaging and point sampling.
          ASSERT_EQ(s.Cb(i, j), (src_cb(src, W, k.l0(j), i) + src_cb(src, W, k.l1(j), i) + 1) >> 1)
              << j << "," << i;
          ASSERT_EQ(s.Cr(i, j), (src_cr(src, W, k.l0(j), i) + src_cr(src, W, k.l1(j), i) + 1) >> 1)
              << j << "," << i;
        }
      // Both widths have a chroma stride of 32, so this index is still padding of row 0, not the
      // start of row 1.
      EXPECT_EQ(s.Cb(W / 2, 0), 0xEE);  // nothing past the chroma width
    }
  }
}

// A set progressive_frame_in with mode 0 must give the same chroma as the progressive mode flag
// without it.
TEST(InputConversion, ProgressiveFrameInForcesProgressive) {
  const int W = 32, H = 8;
  auto src = yuy2(W, H, 2);
  Slot a(W, H, 1), b(W, H, 1);
  a.inst.progressive_frame_in = 1;
  mve_convert(&a.inst, &a.planes, 0, src.data(), 2 * W, W, H, 0);
  mve_convert(&b.inst, &b.planes, mve_cv_progressive, src.data(), 2 * W, W, H, 0);
  EXPECT_EQ(a.cb, b.cb);
  EXPECT_EQ(a.cr, b.cr);
}

// Calls the two routine tables directly, with no mve_convert between, so the result doesn't depend
// on the level that would be chosen at run time.
TEST(InputConversion, VectorAndPlainRoutinesAgree) {
  // The SSE2 routines can't be executed on a lesser processor.
  if (plat::detectedCpuLevel() < plat::CpuLevel::SSE2) GTEST_SKIP();
  mve_cv_routines plain, simd;
  mve_select_convert_routines(plat::CpuLevel::Plain, &plain);
  mve_select_convert_routines(plat::CpuLevel::SSE2, &simd);
  // The widths include some that are not multiples of 16, and the extra pitch of 3 puts source
  // lines at odd addresses.
  for (int W : {16, 44, 46, 64, 90, 720})
    for (uint32_t mode : {0u, uint32_t(mve_cv_progressive)})
      for (int extra_pitch : {0, 3, 16}) {
        const int H = 8, pitch = 2 * W + extra_pitch;
        std::vector<uint8_t> src(size_t(pitch) * H);
        std::mt19937 rng(W);
        for (auto& v : src) v = uint8_t(rng());
        Slot a(W, H, 1), b(W, H, 1);
        plain.cv_420_average(mode, a.y.data(), a.inst.luma_stride, a.cb.data(), a.cr.data(),
                             a.inst.chroma_stride, W, H, src.data(), pitch, W, H);
        simd.cv_420_average(mode, b.y.data(), b.inst.luma_stride, b.cb.data(), b.cr.data(),
                            b.inst.chroma_stride, W, H, src.data(), pitch, W, H);
        // Whole buffers are compared, padding included, so the vector routine may not write beyond
        // the width where the plain one doesn't.
        ASSERT_EQ(a.y, b.y) << W;
        ASSERT_EQ(a.cb, b.cb) << W;
        ASSERT_EQ(a.cr, b.cr) << W;
      }
}

// Conversion reports nothing back here, so a refusal is recognised by planes that still hold the
// filler everywhere.
TEST(InputConversion, RefusesWhatItCannotConvert) {
  const int W = 32;
  // 18 lines cover the tallest source among the cases.
  auto src = yuy2(W, 18, 3);
  struct Case {
    const char* name;
    int H, format;
    uint32_t mode;
    int pitch, w, h;
  };
  // H is the coded height, while w and h are the source size. The last case differs in these two:
  // 17 source lines for 16 coded ones.
  const Case cases[] = {
      {"interlaced 4:2:0, height not a multiple of 4", 18, 1, 0, 2 * W, W, 18},
      {"progressive 4:2:0, odd height", 17, 1, mve_cv_progressive, 2 * W, W, 17},
      {"4:4:4 has no routines", 16, 3, 0, 2 * W, W, 16},
      {"group offset beyond 4:2:2", 16, 1, 2, 2 * W, W, 16},
      {"pitch shorter than a line", 16, 1, 0, W, W, 16},
      {"chroma sampling 2", 16, 1, 0x200, 2 * W, W, 16},
      {"empty source", 16, 1, 0, 2 * W, 0, 16},
      {"fields of an odd source height", 16, 2, 0, 2 * W, W, 17},
  };
  for (const auto& k : cases) {
    Slot s(W, k.H, k.format);
    mve_convert(&s.inst, &s.planes, k.mode, src.data(), k.pitch, k.w, k.h, 0);
    EXPECT_TRUE(s.untouched()) << k.name;
  }
  // Planes smaller than the coded height say so through the row counts.
  Slot s(W, 16, 1);
  // The coded height stays 16 while the luma plane claims 8 rows, so a conversion would run past
  // the rows it was given.
  s.inst.luma_rows = 8;
  mve_convert(&s.inst, &s.planes, 0, src.data(), 2 * W, W, 16, 0);
  EXPECT_TRUE(s.untouched());
}

// Scales 64x32 down to 48x24. Since each field is constant, scaling inside a field returns that
// constant exactly, and any mixing shows up as a value in between.
TEST(InputConversion, ScaledFieldsStayApart) {
  // Source fields of constant luma and chroma: top 40/100/150, bottom 200/60/90.
  const int w = 64, h = 32;
  std::vector<uint8_t> src(size_t(2 * w) * h);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w / 2; ++i) {
      // p addresses one group of two pixels, so both luma bytes and the shared chroma pair are set
      // together.
      uint8_t* p = src.data() + size_t(r) * 2 * w + 4 * i;
      bool top = (r & 1) == 0;
      p[0] = p[2] = top ? 40 : 200;
      p[1] = top ? 100 : 60;
      p[3] = top ? 150 : 90;
    }
  for (int format : {1, 2}) {
    Slot s(48, 24, format);
    mve_convert(&s.inst, &s.planes, 0, src.data(), 2 * w, w, h, 0);
    for (int r = 0; r < 24; ++r)
      ASSERT_EQ(s.Y(5, r), (r & 1) ? 200 : 40) << format << " line " << r;
    // Chroma lines alternate between the fields in both formats, so the parity of j tells which
    // constant to expect.
    const int lines = format == 1 ? 12 : 24;
    for (int j = 0; j < lines; ++j) {
      ASSERT_EQ(s.Cb(3, j), (j & 1) ? 60 : 100) << format << " chroma " << j;
      ASSERT_EQ(s.Cr(3, j), (j & 1) ? 90 : 150) << format << " chroma " << j;
    }
    // As one frame (4:2:0 honours it), lines of both fields mix.
    if (format == 1) {
      // Only the fact of mixing is checked: the line must equal neither field's constant, and the
      // exact blend is left open.
      Slot f(48, 24, 1);
      mve_convert(&f.inst, &f.planes, mve_cv_whole_frame, src.data(), 2 * w, w, h, 0);
      EXPECT_NE(f.Y(5, 0), 40);
      EXPECT_NE(f.Y(5, 0), 200);
    }
  }
}

// 480 lines become 720 in bands: 8 source lines give 12 luma and 6 chroma lines, 60 bands in all.
// The expected values are rebuilt by scaling lines horizontally first and then blending them
// vertically.
TEST(InputConversion, Fixed720x480To960x720Bands) {
  const int w = 720, h = 480;
  auto src = yuy2(w, h, 4);
  Slot s(960, 720, 1);
  mve_convert(&s.inst, &s.planes, 0, src.data(), 2 * w, w, h, 0);
  // Every source line scaled on its own, as the conversion does first.
  auto scaled = [&](int line, int offset, int step, int width, int dwidth) {
    // One line in and one out makes mpv_resample_plane scale horizontally only. 720 to 960 matches
    // none of its shortcut ratios, so the weighted path is used. offset and step pick a component:
    // 0 and 2 for luma, 1 or 3 and 4 for chroma.
    std::vector<uint8_t> out(dwidth);
    mpv_resample_plane(out.data(), dwidth, dwidth, 1, 1, src.data() + size_t(line) * 2 * w + offset,
                       2 * w, width, 1, step);
    return out;
  };
  // The first and last bands lack a neighbour on one side; 1 and 29 are ordinary inner ones.
  for (int band : {0, 1, 29, 59}) {
    const int s0 = 8 * band;
    auto L = [&](int k) { return scaled(s0 + k, 0, 2, 720, 960); };
    auto P = band == 0 ? L(0) : L(-1);
    auto N0 = band == 59 ? L(6) : L(8);
    auto N1 = band == 59 ? L(7) : L(9);
    std::vector<std::vector<uint8_t>> l(8);
    for (int k = 0; k < 8; ++k) l[k] = L(k);
    for (int x : {0, 1, 477, 959}) {
      auto v = [&](int k) { return int(l[k][x]); };
      const int expect[12] = {v(0),
                              (5 * v(1) + P[x]) / 6,
                              (v(0) + 2 * v(2)) / 3,
                              (v(1) + v(3)) >> 1,
                              (2 * v(2) + v(4)) / 3,
                              (5 * v(3) + v(5)) / 6,
                              v(4),
                              (5 * v(5) + v(3)) / 6,
                              (v(4) + 2 * v(6)) / 3,
                              (v(5) + v(7)) >> 1,
                              (N0[x] + 2 * v(6)) / 3,
                              (5 * v(7) + N1[x]) / 6};
      for (int k = 0; k < 12; ++k)
        ASSERT_EQ(s.Y(x, 12 * band + k), expect[k]) << band << " line " << k << " x " << x;
    }
    for (int plane = 0; plane < 2; ++plane) {
      std::vector<std::vector<uint8_t>> c(8);
      for (int k = 0; k < 8; ++k) c[k] = scaled(s0 + k, plane ? 3 : 1, 4, 360, 480);
      for (int x : {0, 239, 479}) {
        auto C = [&](int k) { return int(c[k][x]); };
        // Chroma keeps the fields apart in the same way, but draws on the band's own eight lines
        // alone, so the end bands need no substitutes.
        const int expect[6] = {(5 * C(0) + C(2)) / 6, (2 * C(1) + C(3)) / 3, (C(2) + C(4)) >> 1,
                               (C(3) + 2 * C(5)) / 3, (5 * C(6) + C(4)) / 6, C(7)};
        for (int k = 0; k < 6; ++k) {
          int got = plane ? s.Cr(x, 6 * band + k) : s.Cb(x, 6 * band + k);
          ASSERT_EQ(got, expect[k]) << band << " chroma " << k;
        }
      }
    }
  }
}

// ---- pre-filter ----

TEST(PreFilter, RowMembersAgree) {
  // mve_filter_row_sse2 is called directly below, so the processor must support it.
  if (plat::detectedCpuLevel() < plat::CpuLevel::SSE2) GTEST_SKIP();
  std::mt19937 rng(8);
  for (int len : {1, 3, 7, 8, 9, 44, 1920}) {
    for (int iter = 0; iter < 20; ++iter) {
      int k0 = int(rng() % 17), k1 = int(rng() % 33), k2 = int(rng() % 33);
      if (4 * k0 + 2 * k1 + 2 * k2 > 256) continue;
      // The nine weights of the 3x3 kernel add up to 256: four of k0, two each of k1 and k2, and
      // the centre. For 4, 6 and 6 the centre is 256 - 16 - 12 - 12 = 216.
      int c = 256 - 4 * k0 - 2 * k1 - 2 * k2;
      // Each weight is repeated four times, in the order k0, k1, k2, centre.
      alignas(16) int16_t w[16];
      for (int i = 0; i < 4; ++i) {
        w[i] = int16_t(k0);
        w[4 + i] = int16_t(k1);
        w[8 + i] = int16_t(k2);
        w[12 + i] = int16_t(c);
      }
      // Each of the three lines has one extra sample at either end, and base skips the first, so
      // the neighbours at -1 and len can be read.
      std::vector<uint8_t> lines(3 * (len + 2));
      for (auto& v : lines) v = uint8_t(rng());
      mve_test::Guarded a(len), b(len);
      const uint8_t* base = lines.data() + 1;
      mve_filter_row_c(len, a.data(), base, base + len + 2, base + 2 * (len + 2), w);
      mve_filter_row_sse2(len, b.data(), base, base + len + 2, base + 2 * (len + 2), w);
      ASSERT_EQ(0, std::memcmp(a.data(), b.data(), len)) << len;
      ASSERT_TRUE(a.guards_intact() && b.guards_intact());
    }
  }
}

// Adds writable luma access and a fill that covers the padding as well as the picture.
struct FilterSlot : Slot {
  using Slot::Slot;
  void fill(uint8_t v) {
    std::fill(y.begin(), y.end(), v);
    std::fill(cb.begin(), cb.end(), v);
    std::fill(cr.begin(), cr.end(), v);
  }
  uint8_t& at(int x, int r) { return y[size_t(r) * inst.luma_stride + x]; }
};

TEST(PreFilter, SpikeAndConstantPlanes) {
  FilterSlot s(32, 16, 1, true);
  s.fill(77);
  const int32_t weights[3] = {10, 20, 30};  // centre 56
  mve_filter(&s.inst, &s.planes, mve_filter_weights | mve_filter_y | mve_filter_cb | mve_filter_cr,
             reinterpret_cast<intptr_t>(weights));
  // Weights adding up to 256 leave a flat plane as it was: (77 * 256 + 128) >> 8 = 77.
  EXPECT_TRUE(std::all_of(s.y.begin(), s.y.end(), [](uint8_t v) { return v == 77; }));
  s.fill(0);
  s.at(10, 5) = 255;
  mve_filter(&s.inst, &s.planes, mve_filter_builtin, 1);
  // A lone spike reads out the kernel: (216 * 255 + 128) >> 8 = 215 at the centre, 6 beside, above
  // and below it, and 4 at the corners.
  EXPECT_EQ(s.at(10, 5), 215);
  EXPECT_EQ(s.at(9, 5), 6);
  EXPECT_EQ(s.at(11, 5), 6);
  EXPECT_EQ(s.at(10, 4), 6);
  EXPECT_EQ(s.at(10, 6), 6);
  EXPECT_EQ(s.at(9, 4), 4);
  EXPECT_EQ(s.at(11, 6), 4);
  // Two samples away is outside the kernel, and would be nonzero if filtered samples were fed back
  // in as input.
  EXPECT_EQ(s.at(12, 5), 0);
}

TEST(PreFilter, EdgesAndLastLine) {
  FilterSlot s(16, 16, 1, true);
  s.fill(0);
  for (int x = 0; x < 16; ++x) s.at(x, 0) = 100, s.at(x, 15) = 100;
  mve_filter(&s.inst, &s.planes, mve_filter_builtin, 1);
  // Line 0 is its own upper neighbour: 100 above, 100 centre, 0 below.
  EXPECT_EQ(s.at(5, 0), (4 * 2 * 100 + 6 * 100 + 6 * 200 + 216 * 100 + 128) >> 8);
  EXPECT_EQ(s.at(5, 15), 100);  // the last line is left unchanged
  EXPECT_EQ(s.at(5, 14), (4 * 200 + 6 * 100 + 128) >> 8);
}

// In an interlaced sequence the vertical neighbours are lines of the same field. Each field is
// constant, so filtering changes nothing unless the fields mix.
TEST(PreFilter, FieldsNeverMix) {
  FilterSlot s(16, 16, 1, false);
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; ++x) s.at(x, r) = (r & 1) ? 200 : 20;
  mve_filter(&s.inst, &s.planes, mve_filter_builtin, 1);
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(s.at(x, r), (r & 1) ? 200 : 20);
}

// A repeat count of 3 must equal three separate calls with the built-in weights spelled out and
// only the Y and Cb flags set.
TEST(PreFilter, ModeOneSkipsCrAndRepeats) {
  FilterSlot a(32, 16, 1, true), b(32, 16, 1, true);
  for (auto* s : {&a, &b}) {
    // The generator is seeded afresh for each slot, so both start from identical planes.
    std::mt19937 rng(4);
    for (auto* p : {&s->y, &s->cb, &s->cr})
      std::generate(p->begin(), p->end(), [&] { return uint8_t(rng()); });
  }
  const auto cr = a.cr;
  mve_filter(&a.inst, &a.planes, mve_filter_builtin, 3);
  EXPECT_EQ(a.cr, cr);
  // These leave 216 for the centre, as the spike test reads out for the built-in mode.
  const int32_t builtin[3] = {4, 6, 6};
  for (int i = 0; i < 3; ++i)
    mve_filter(&b.inst, &b.planes, mve_filter_weights | mve_filter_y | mve_filter_cb,
               reinterpret_cast<intptr_t>(builtin));
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.cb, b.cb);
  mve_filter(&a.inst, &a.planes, mve_filter_builtin, 0);  // a count of 0 does nothing
  EXPECT_EQ(a.y, b.y);
  // The planes must come through an unrecognised mode unfiltered; b.y still holds the earlier
  // result for comparison.
  mve_filter(&a.inst, &a.planes, 7, 1);  // unknown mode
  EXPECT_EQ(a.y, b.y);
}

// Planes wider than the old fixed 1,024-byte line buffers (HD luma).
TEST(PreFilter, WideHdPlanes) {
  for (int W : {1440, 1920}) {
    FilterSlot s(W, 8, 1, true);
    s.fill(0);
    // Spikes at both ends of a line exercise the edge handling on either side at full width.
    s.at(W - 1, 3) = 255;
    s.at(0, 3) = 255;
    mve_filter(&s.inst, &s.planes, mve_filter_builtin, 1);
    // Edge samples replicate outward: the right-hand spike is its own
    // right neighbour.
    EXPECT_EQ(s.at(W - 1, 3), (216 * 255 + 6 * 255 + 128) >> 8);
    // The inner neighbour gets the side weight alone: (6 * 255 + 128) >> 8 = 6.
    EXPECT_EQ(s.at(W - 2, 3), 6);
    // On the line above, the spike counts once from directly below and once more as the replicated
    // corner, which gives 2678 >> 8 = 10.
    EXPECT_EQ(s.at(W - 1, 2), (6 * 255 + 4 * 255 + 128) >> 8);
    EXPECT_EQ(s.at(0, 3), (216 * 255 + 6 * 255 + 128) >> 8);
  }
}

}  // namespace
