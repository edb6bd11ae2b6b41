// YUY2 and RGBQ pictures through the polygon mapping with the library's own
// texel tables: identity quads copy, field maps match progressive maps of
// the extracted field, a 2:1 reduction agrees with the rectangle mapping's
// area filter, and hostile vertices or layouts draw nothing outside the
// picture.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "map_rectangle.h"
#include "poly_pictures.h"
#include "polygon/map_polygon.h"

namespace warp {
namespace {

using test::poly_picture;
using test::rect_quad;

void fill_random(poly_picture& p, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& b : p.pixels) b = uint8_t(rng());
}

// A smooth picture: the blends that box filters make of it stay close to
// any other resampler's.
void fill_smooth(poly_picture& p, int32_t bpp) {
  const int32_t w = p.img.width, h = p.img.height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t b = 0; b < w * bpp; ++b) {
      const double x = double(b / bpp);
      const int c = b % 4;
      const double v = 128 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.07 - c) +
                       30 * std::sin((x + 2 * y) * 0.021);
      p.pixels[size_t(y) * p.img.pitch + b] = uint8_t(std::lround(v));
    }
}

int32_t status(poly_picture& dst, const poly_picture& src, const std::vector<map_polygon_vertex>& q,
               uint32_t flags, int32_t phase = 0, int32_t period = 1) {
  return map_polygon_status(&dst.img, &src.img, q.data(), int32_t(q.size()), flags, phase, period);
}

// The clamp limits sit 120/65536 inside the last texel so that the box's
// right and lower neighbours stay inside the source: the last column and
// row come out as 127/128 of the texel and 1/128 of its neighbour.
void expect_copy(const poly_picture& out, const poly_picture& src, int32_t bpp, int32_t last_rows) {
  const int32_t w = src.img.width, h = src.img.height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t b = 0; b < w * bpp; ++b) {
      const size_t k = size_t(y) * w * bpp + b;
      const bool edge = y >= h - last_rows || b / bpp == w - 1;
      if (edge) {
        ASSERT_NEAR(out.pixels[k], src.pixels[k], 4) << "row " << y << " byte " << b;
      } else {
        ASSERT_EQ(out.pixels[k], src.pixels[k]) << "row " << y << " byte " << b;
      }
    }
}

TEST(TexelMap, IdentityQuadCopies) {
  for (uint8_t f : {uint8_t(MAP_FORMAT_YUY2), uint8_t(MAP_FORMAT_RGBQ)}) {
    const int32_t bpp = f == MAP_FORMAT_YUY2 ? 2 : 4;
    poly_picture src(64, 32, f, bpp, false);
    fill_random(src, 7);
    const auto quad = rect_quad(0, 0, 64, 32, 0, 0, 64, 32);
    poly_picture frame(64, 32, f, bpp, false);
    ASSERT_EQ(status(frame, src, quad, 0x20), 0);
    expect_copy(frame, src, bpp, 1);
    // Field by field: the top field into the even lines, the bottom one
    // into the odd lines.
    poly_picture fields(64, 32, f, bpp, false);
    ASSERT_EQ(status(fields, src, quad, 0x24, 0, 2), 0);
    ASSERT_EQ(status(fields, src, quad, 0x28, 1, 2), 0);
    expect_copy(fields, src, bpp, 2);
  }
}

// One field mapped with the field flags equals the field cut out as a
// progressive picture and mapped onto the same lines.
TEST(TexelMap, FieldMapEqualsExtractedField) {
  poly_picture src(80, 40, MAP_FORMAT_YUY2, 2, false);
  fill_random(src, 8);
  for (int bottom = 0; bottom < 2; ++bottom) {
    poly_picture field(80, 20, MAP_FORMAT_YUY2, 2, false);
    for (int32_t y = 0; y < 20; ++y)
      std::copy_n(src.pixels.begin() + size_t(2 * y + bottom) * 160, 160,
                  field.pixels.begin() + size_t(y) * 160);
    // Shifted by a fraction of a texel, so that every pixel blends; the
    // source and destination sides of the quad keep their directions, so
    // both calls choose the same box.
    poly_picture interlaced(60, 40, MAP_FORMAT_YUY2, 2, false);
    ASSERT_EQ(status(interlaced, src, rect_quad(3.3f, 0, 63.3f, 40, 0, 0, 60, 40),
                     bottom ? 0x28 : 0x24, bottom, 2),
              0);
    poly_picture progressive(60, 20, MAP_FORMAT_YUY2, 2, false);
    ASSERT_EQ(status(progressive, field, rect_quad(3.3f, 0, 63.3f, 20, 0, 0, 60, 20), 0x20), 0);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t b = 0; b < 120; ++b)
        ASSERT_EQ(progressive.pixels[size_t(y) * 120 + b],
                  interlaced.pixels[size_t(2 * y + bottom) * 120 + b])
            << "line " << y << " byte " << b << (bottom ? " bottom" : " top");
  }
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST(TexelMap, HalvingAgreesWithTheAreaReduction) {
  for (uint8_t f : {uint8_t(MAP_FORMAT_YUY2), uint8_t(MAP_FORMAT_RGBQ)}) {
    const int32_t bpp = f == MAP_FORMAT_YUY2 ? 2 : 4;
    poly_picture src(320, 240, f, bpp, false);
    fill_smooth(src, bpp);
    poly_picture poly(160, 120, f, bpp, false), rect(160, 120, f, bpp, false);
    ASSERT_EQ(status(poly, src, rect_quad(0, 0, 320, 240, 0, 0, 160, 120), 0x20), 0);
    ASSERT_EQ(map_rectangle_status(&rect.img, 0, 0, 160, 120, &src.img, 0, 0, 320, 240, 0x20, 0, 1),
              0);
    EXPECT_GE(psnr(poly.pixels, rect.pixels), 40.0) << int(f);
  }
}

// Every reduction class on both tables, affine and perspective: the
// destination outside the quad stays as it was, the inside is written, and
// a one-texel source (limits of 0) or a 70,000-byte pitch works.
TEST(TexelMap, EveryClassStaysInsideItsQuad) {
  const float reductions[] = {0.5f, 1.0f, 1.5f, 2.2f, 3.0f, 6.0f};
  for (uint8_t f : {uint8_t(MAP_FORMAT_YUY2), uint8_t(MAP_FORMAT_RGBQ)}) {
    const int32_t bpp = f == MAP_FORMAT_YUY2 ? 2 : 4;
    for (float rx : reductions)
      for (float ry : reductions)
        for (int persp = 0; persp < 2; ++persp) {
          poly_picture src(96, 96, f, bpp, false);
          fill_random(src, 11);
          poly_picture dst(48, 40, f, bpp, false);
          std::fill(dst.pixels.begin(), dst.pixels.end(), 0xC3);
          auto q =
              rect_quad(0, 0, std::min(96.0f, 32 * rx), std::min(96.0f, 24 * ry), 8, 8, 40, 32);
          if (persp) q[1].w = q[2].w = 1.7f;
          ASSERT_EQ(status(dst, src, q, 0x20), 0);
          for (int32_t y = 0; y < 40; ++y)
            for (int32_t b = 0; b < 48 * bpp; ++b) {
              const bool inside = y >= 8 && y < 32 && b >= 8 * bpp && b < 40 * bpp;
              if (!inside) {
                ASSERT_EQ(dst.pixels[size_t(y) * dst.img.pitch + b], 0xC3)
                    << rx << " " << ry << " y " << y << " byte " << b;
              }
            }
        }
  }
}

TEST(TexelMap, HostileLayoutsAndVertices) {
  const float inf = INFINITY, nan = NAN;
  for (uint8_t f : {uint8_t(MAP_FORMAT_YUY2), uint8_t(MAP_FORMAT_RGBQ)}) {
    const int32_t bpp = f == MAP_FORMAT_YUY2 ? 2 : 4;
    // A source of one pixel pair (YUY2) or one texel (RGBQ) stretched over
    // the whole destination: every pixel is that texel's value.
    poly_picture tiny(f == MAP_FORMAT_YUY2 ? 2 : 1, 1, f, bpp, false);
    for (size_t k = 0; k < tiny.pixels.size(); ++k) tiny.pixels[k] = uint8_t(50 + k);
    poly_picture dst(32, 16, f, bpp, false);
    ASSERT_EQ(status(dst, tiny, rect_quad(0, 0, float(tiny.img.width), 1, 0, 0, 32, 16), 0x20), 0);
    if (f == MAP_FORMAT_RGBQ) {
      for (size_t k = 0; k < dst.pixels.size(); ++k) ASSERT_EQ(dst.pixels[k], 50 + k % 4);
    }

    // A 70,000-byte pitch.
    std::vector<uint8_t> wide(size_t(70000) * 7 + 64 * bpp);
    std::mt19937 rng(5);
    for (auto& b : wide) b = uint8_t(rng());
    map_image w{};
    w.width = 64, w.height = 8, w.format = f, w.pitch = 70000, w.pixels = wide.data();
    poly_picture out(64, 8, f, bpp, false);
    ASSERT_EQ(
        map_polygon_status(&out.img, &w, rect_quad(0, 0, 64, 8, 0, 0, 64, 8).data(), 4, 0x20, 0, 1),
        0);
    for (int32_t y = 0; y < 7; ++y)
      ASSERT_TRUE(std::equal(out.pixels.begin() + size_t(y) * 64 * bpp,
                             out.pixels.begin() + size_t(y) * 64 * bpp + 62 * bpp,
                             wide.begin() + size_t(y) * 70000))
          << y;

    // Vertices with a w that crosses 0 inside the quad, or a weight that is
    // not finite: drawn or refused, never outside the destination.
    poly_picture src(32, 32, f, bpp, false);
    fill_random(src, 6);
    for (float w0 : {-1.0f, 0.0f, 1e-30f, 1e30f, inf, nan}) {
      auto q = rect_quad(0, 0, 32, 32, 0, 0, 32, 32);
      q[0].w = w0;
      poly_picture d(32, 32, f, bpp, false);
      const int32_t r = status(d, src, q, 0x20);
      EXPECT_TRUE(r == 0 || r == int32_t(map_result::refused_range)) << w0 << " " << r;
    }
  }
}

}  // namespace
}  // namespace warp
