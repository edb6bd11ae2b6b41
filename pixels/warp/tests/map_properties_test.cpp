// Properties of whole mappings through the library's own kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "filter_choice.h"
#include "map_rectangle.h"
#include "test_pictures.h"

namespace warp {
namespace {

using warp_test::Picture;

// Passes the default kernels explicitly. Rectangles are corner pairs, destination first, and the
// result is returned so that each test can require drawn.
map_result mapWith(Picture& dst, float dx0, float dy0, float dx1, float dy1, const Picture& src,
                   float sx0, float sy0, float sx1, float sy1, uint32_t flags) {
  return map_rectangle_with(map_default_kernels(), &dst.img, dx0, dy0, dx1, dy1, &src.img, sx0, sy0,
                            sx1, sy1, flags, 0, 1);
}

uint32_t families(int h, int v) { return uint32_t(h) << 8 | uint32_t(v) << 11; }

// Luma stays within 48 to 208 and chroma within 68 to 188, so the bytes neither wrap nor clip.
// Chroma is written at even x only, because a pair of pixels shares it.
void smooth(Picture& p, double fx = 5, double fy = 7) {
  for (int y = 0; y < p.img.height; ++y)
    for (int x = 0; x < p.img.width; ++x) {
      p.luma(x, y) = uint8_t(128 + 80 * std::sin(x / fx) * std::cos(y / fy));
      if (x % 2 == 0) {
        p.u(x, y) = uint8_t(128 + 60 * std::cos(x / (2 * fx)) * std::sin(y / fy));
        p.v(x, y) = uint8_t(128 - 50 * std::sin((x + y) / (2 * fx)));
      }
    }
}

// A constant picture must come out unchanged at any scale or phase, which holds only if the
// weights of each row add up to full scale and reads beyond the edges repeat the border.
TEST(MapProperties, FlatStaysFlat) {
  struct Scale {
    int sw, sh;
    float sx0, sy0;
  };
  // The rectangles are one pixel smaller than the source and mostly start at fractions. The third
  // starts at -1.5 and the fourth ends at 202 in a source 200 wide, so both read past an edge.
  const Scale scales[] = {{16, 12, 0, 0},
                          {40, 30, 0.3f, 0.7f},
                          {64, 48, -1.5f, 2.25f},
                          {200, 150, 3, 1.1f},
                          {10, 6, 0.5f, 0.5f}};
  Picture dst(40, 30);
  for (int fam = 0; fam < 8; ++fam)
    for (const Scale& s : scales) {
      Picture src(s.sw, s.sh);
      src.fill(120, 90, 200);
      // Cleared for each scale, so pixels of an earlier round cannot pass for new ones.
      dst.fill(0, 0, 0);
      ASSERT_EQ(map_result::drawn, mapWith(dst, 0, 0, 40, 30, src, s.sx0, s.sy0, s.sx0 + s.sw - 1,
                                           s.sy0 + s.sh - 1, families(fam, fam)));
      // Enlarging with family 7 may leave pixels at the cleared value, and those are skipped. No
      // drawn pixel is lost that way, since the expected luma is 120.
      const bool empty_interior = fam == 7 && s.sw - 1 < 40;
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
          if (empty_interior && dst.luma(x, y) == 0) continue;
          ASSERT_EQ(120, dst.luma(x, y)) << fam << " " << s.sw << " " << x << "," << y;
          ASSERT_EQ(90, dst.u(x, y)) << fam << " " << s.sw << " " << x << "," << y;
          ASSERT_EQ(200, dst.v(x, y)) << fam << " " << s.sw << " " << x << "," << y;
        }
    }
}

// At 1:1 on whole pixels each family must reproduce the source byte for byte, even on noise, so
// phase 0 may not blur.
TEST(MapProperties, WholePixelOneToOneCopies) {
  Picture src(34, 20);
  src.noise(3, 0, 255);
  for (int fam = 0; fam < 8; ++fam)
    for (uint32_t field : {0u, 0x44u, 0x88u}) {
      Picture dst(34, 20);
      ASSERT_EQ(map_result::drawn,
                mapWith(dst, 0, 0, 34, 20, src, 0, 0, 34, 20, families(fam, fam) | field));
      for (int y = 0; y < 20; ++y) {
        // 0x44 selects the top field in source and destination, the even rows, and 0x88 the
        // bottom, the odd rows. Rows of the other field must keep their initial 0.
        const bool drawn = field == 0 || (y % 2 == (field == 0x88u ? 1 : 0));
        for (int b = 0; b < 68; ++b)
          ASSERT_EQ(drawn ? src.row(y)[b] : 0, dst.row(y)[b])
              << fam << " field " << field << " row " << y << " byte " << b;
      }
    }
}

// Mapping a field of an interlaced frame equals mapping that field, taken
// out as a progressive picture, with the quarter-row offsets applied.
TEST(MapProperties, FieldMapEqualsProgressiveMapOfTheField) {
  const int w = 24, hs = 36, hd = 72;
  Picture frame(w, hs);
  smooth(frame, 3, 2);
  for (uint32_t fam : {1u, 3u, 5u})
    for (bool top : {true, false}) {
      // The fields have half the rows: 18 in and 36 out, the same 1:2 vertical enlargement as the
      // whole frame.
      Picture field(w, hs / 2), outField(w + 8, hd / 2), outFrame(w + 8, hd);
      for (int y = 0; y < hs / 2; ++y)
        std::copy_n(frame.row(2 * y + (top ? 0 : 1)), 2 * w, field.row(y));
      const uint32_t flags = families(fam, fam) | (top ? 0x44u : 0x88u);
      ASSERT_EQ(map_result::drawn, mapWith(outFrame, 0, 0, w + 8, hd, frame, 0, 0, w, hs, flags));
      // A top field's rows lie a quarter of a field row off the frame's grid. The source shift of
      // 0.25 less the destination shift of 0.25 scaled by 1/2 leaves 0.125; for the bottom field
      // the sign turns.
      const float s0 = top ? 0.125f : -0.125f;
      ASSERT_EQ(map_result::drawn, mapWith(outField, 0, 0, w + 8, hd / 2, field, 0, s0, w,
                                           s0 + hs / 2, families(fam, fam)));
      for (int y = 0; y < hd / 2; ++y)
        for (int b = 0; b < 2 * (w + 8); ++b)
          ASSERT_EQ(outField.row(y)[b], outFrame.row(2 * y + (top ? 0 : 1))[b])
              << fam << " top " << top << " row " << y << " byte " << b;
    }
}

// Each output pixel covers an 8 by 8 source block, so its luma must equal that block's mean to
// within rounding.
TEST(MapProperties, AreaReductionKeepsTheMean) {
  Picture src(64, 32), dst(8, 4);
  src.noise(9, 0, 255);
  ASSERT_EQ(map_result::drawn, mapWith(dst, 0, 0, 8, 4, src, 0, 0, 64, 32, 0));
  double in_c = 0, out_c = 0;
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 8; ++bx) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) sum += src.luma(8 * bx + x, 8 * by + y);
      EXPECT_NEAR(sum / 64, dst.luma(bx, by), 1.0) << bx << "," << by;
    }
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; x += 2) in_c += src.u(x, y) + src.v(x, y);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; x += 2) out_c += dst.u(x, y) + dst.v(x, y);
  // Chroma is compared only as one mean over the picture: 32 * 32 samples in each source plane
  // against 4 * 4 in the destination.
  EXPECT_NEAR(in_c / (32 * 32 * 2), out_c / (4 * 4 * 2), 2.0);
}

// An independent double-precision separable convolution with the same
// bank rows and the same sampling positions agrees within 1 LSB.
TEST(MapProperties, AgreesWithDoubleConvolution) {
  struct Case {
    int fam, sw, sh, dw, dh;
  };
  const Case cases[] = {{5, 36, 30, 48, 40}, {5, 48, 40, 20, 18}, {4, 30, 24, 72, 60},
                        {2, 40, 40, 24, 16}, {3, 40, 40, 56, 56}, {5, 30, 24, 100, 80}};
  for (const Case& c : cases) {
    Picture src(c.sw, c.sh), dst(c.dw, c.dh);
    smooth(src);
    const uint32_t flags = families(c.fam, c.fam);
    ASSERT_EQ(map_result::drawn, mapWith(dst, 0, 0, c.dw, c.dh, src, 0, 0, c.sw, c.sh, flags));
    const double h = double(c.sw) / c.dw, v = double(c.sh) / c.dh;
    // Rounded to 16.16 as a step: 36 to 48 gives 0.75, or 49152.
    const int32_t h_step = int32_t(h * 65536 + 0.5), v_step = int32_t(v * 65536 + 0.5);
    const map_filter_choice ch = map_choose_filters(h_step, v_step, flags, map_source_kind::yuv422);
    // The model below covers only the bank filters, so a case that chose another path would
    // compare unrelated things.
    ASSERT_EQ(map_h_path::filter, ch.h_path);
    ASSERT_EQ(map_v_path::filter, ch.v_path);
    const map_row_set hl = ch.h_luma.rows(), hc = ch.h_chroma.rows(), vr = ch.v_rows.rows();
    // Centre of output pixel 0 in source pixels, less half a pixel; 0x800 is half a phase, so the
    // later shift rounds to the nearest sixteenth. For h = 0.75 the position is -0.125, giving
    // pixel -1 and phase 14.
    const int64_t P0 = int64_t((0.5 * h - 0.5) * 65536) + 0x800;
    const int64_t Q0 = int64_t((0.5 * v - 0.5) * 65536) + 0x800;
    int worst = 0;
    for (int y = 0; y < c.dh; ++y) {
      const int64_t Q = Q0 + int64_t(y) * v_step;
      const int r = int(Q >> 16), vp = int((Q >> 12) & 15);
      // Tap 7 falls on row r, and rows beyond the picture repeat the border row. Dividing by 16384
      // undoes the fixed-point scale of the coefficients.
      auto column = [&](int byte) {  // the vertically filtered byte
        double s = 0;
        for (int t = 0; t < 16; ++t)
          s += vr[vp][t] * src.row(std::clamp(r + t - 7, 0, c.sh - 1))[byte];
        return s / 16384;
      };
      for (int x = 0; x < c.dw; ++x) {
        const int64_t P = P0 + int64_t(x) * h_step;
        const int i = int(P >> 16), p = int((P >> 12) & 15);
        double yv = 0;
        for (int t = 0; t < 16; ++t)
          yv += hl[p][t] * column(2 * std::clamp(i + t - 7, 0, c.sw - 1));
        // Rounding happens once, after both passes, and the clamp is needed because weights can
        // push a sum outside the byte range.
        const int want_y = std::clamp(int(std::lround(yv / 16384)), 0, 255);
        worst = std::max(worst, std::abs(want_y - dst.luma(x, y)));
        if (x % 2) continue;
        // Chroma pairs are two pixels wide, so the position is halved: pixel 5 at phase 6 is
        // 5.375, half of it 2.6875, which is pair 2 at phase 11 = 3 + 8.
        const int m = i >> 1, q = ((p >> 1) + ((i & 1) ? 8 : 0));
        double uv[2] = {0, 0};
        for (int t = 0; t < 16; ++t) {
          // Clamping is by pair, not by pixel, so a U is never taken for a V at the border.
          const int pair = std::clamp(m + t - 7, 0, c.sw / 2 - 1);
          uv[0] += hc[q][t] * column(4 * pair + 1);
          uv[1] += hc[q][t] * column(4 * pair + 3);
        }
        worst = std::max(
            worst, std::abs(std::clamp(int(std::lround(uv[0] / 16384)), 0, 255) - dst.u(x, y)));
        worst = std::max(
            worst, std::abs(std::clamp(int(std::lround(uv[1] / 16384)), 0, 255) - dst.v(x, y)));
      }
    }
    EXPECT_LE(worst, 1) << c.fam << " " << c.sw << "->" << c.dw;
  }
}

}  // namespace
}  // namespace warp
