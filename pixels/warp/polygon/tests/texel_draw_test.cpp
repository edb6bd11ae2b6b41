// Whole draws through the exported polygon mapping with the library's own
// texel tables, with and without anti-aliased edges, into destinations
// without alpha, with straight or premultiplied alpha, laid over or tiled,
// frame and fields, against a model of the test's own: the bilinear value
// at each pixel centre's source position, the exact share of the pixel
// inside the polygon, and each compositing rule in double.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bilinear_model.h"
#include "poly_area.h"
#include "poly_pictures.h"
#include "polygon/map_polygon.h"
#include "projective_quad.h"

namespace warp::test {
namespace {

constexpr int32_t kSw = 64, kSh = 48, kDw = 120, kDh = 104;
using corners = std::array<point, 4>;

// Corner rows lie on thirds of a line, where the anti-aliased edges start
// and end exactly, so the polygon drawn is the polygon given.
const corners kTurned = {{{14, 28 / 3.0}, {96, 20}, {88, 244 / 3.0}, {6, 212 / 3.0}}};
const corners kPersp = {{{12, 8}, {108, 49 / 3.0}, {100, 284 / 3.0}, {6, 88}}};

enum class dst_mode {
  opaque,
  over_straight,
  over_premultiplied,
  tile_straight,
  tile_premultiplied
};

struct draw_case {
  uint8_t format;
  bool persp, antialias, fields;
  dst_mode mode;
  std::string name() const {
    static const char* modes[] = {"opaque", "over straight", "over premultiplied", "tile straight",
                                  "tile premultiplied"};
    return std::string(format == MAP_FORMAT_YUY2 ? "yuy2 " : "rgbq ") +
           (persp ? "perspective " : "turned ") + (antialias ? "aa " : "") +
           (fields ? "fields " : "") + modes[int(mode)];
  }
};

// Signed distance of (x, y) from each edge, positive inside (the corners
// run clockwise on the screen); the smallest of them.
double inside_distance(const corners& c, double x, double y) {
  double d = 1e9;
  for (int i = 0; i < 4; ++i) {
    const point a = c[i], b = c[(i + 1) % 4];
    const double ex = b.first - a.first, ey = b.second - a.second;
    d = std::min(d, (ex * (y - a.second) - ey * (x - a.first)) / std::hypot(ex, ey));
  }
  return d;
}

void draw_and_check(const draw_case& dc) {
  SCOPED_TRACE(dc.name());
  const bool yuy2 = dc.format == MAP_FORMAT_YUY2;
  const int32_t bpp = yuy2 ? 2 : 4;
  const corners& where = dc.persp ? kPersp : kTurned;
  std::vector<map_polygon_vertex> q = projective_quad(where, kSw, kSh);
  if (!dc.persp)
    for (auto& v : q) v.w = 1;
  const projective_map m = projective_of(where, kSw, kSh);

  poly_picture src(kSw, kSh, dc.format, bpp, false);
  std::mt19937 rng(46);
  for (auto& b : src.pixels) b = uint8_t(rng());
  const map_polygon_flags aa = dc.antialias ? 0x02 : 0;
  const map_polygon_flags frame_flags = dc.fields ? 0x24 : 0x20;
  ASSERT_EQ(map_polygon_choose_slot(q.data(), 4, frame_flags, dc.fields ? 0.5 : 1.0, 0.0, kSw,
                                    dc.fields ? kSh / 2 : kSh)
                .slot,
            1);

  const bool has_alpha = dc.mode != dst_mode::opaque;
  const bool straight = dc.mode == dst_mode::over_straight || dc.mode == dst_mode::tile_straight;
  const bool tile = dc.mode == dst_mode::tile_straight || dc.mode == dst_mode::tile_premultiplied;
  const bool premultiplied =
      dc.mode == dst_mode::over_premultiplied || dc.mode == dst_mode::tile_premultiplied;
  poly_picture dst(kDw, kDh, dc.format, bpp, has_alpha, straight ? 1 : 0);
  // Tiles start from a cleared picture; an overlay goes over half-covered
  // pixels (premultiplied ones hold their colour times 1/2).
  const int32_t a0 = tile ? 0 : 2048;
  for (auto& a : dst.alpha) a = uint16_t(a0);
  for (size_t k = 0; k < dst.pixels.size(); ++k) {
    const int32_t black = yuy2 ? (k % 2 ? 128 : 16) : 0;
    int32_t d = uint8_t(rng());
    if (premultiplied) d = black + (d - black) * a0 / 4096;
    dst.pixels[k] = uint8_t(d);
  }
  const poly_picture before = dst;

  const map_polygon_flags tiling = tile ? 0x10 : 0;
  if (dc.fields) {
    ASSERT_EQ(map_polygon_status(&dst.img, &src.img, q.data(), 4, 0x24 | aa | tiling, 0, 2), 0);
    for (int32_t y = 1; y < kDh; y += 2)
      ASSERT_TRUE(std::equal(dst.pixels.begin() + y * kDw * bpp,
                             dst.pixels.begin() + (y + 1) * kDw * bpp,
                             before.pixels.begin() + y * kDw * bpp))
          << "odd line " << y << " drawn by the top field";
    ASSERT_EQ(map_polygon_status(&dst.img, &src.img, q.data(), 4, 0x28 | aa | tiling, 1, 2), 0);
  } else {
    ASSERT_EQ(map_polygon_status(&dst.img, &src.img, q.data(), 4, 0x20 | aa | tiling, 0, 1), 0);
  }

  const std::vector<point> poly(where.begin(), where.end());
  const int32_t channels = yuy2 ? 1 : 4;  // YUY2: the luma, on the pixel grid
  int32_t partial = 0, whole = 0;
  double worst = 0;  // the largest error as a share of its bound
  for (int32_t y = 0; y < kDh; ++y)
    for (int32_t x = 0; x < kDw; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      const double dist = inside_distance(where, cx, cy);
      double c;
      if (dc.antialias) {
        c = area_in_pixel(poly, x, y);
      } else {
        if (std::fabs(dist) < 0.01) continue;  // the centre on an edge goes either way
        c = dist > 0 ? 1.0 : 0.0;
      }
      if (c > 0 && c < 1) ++partial;
      if (c == 1) ++whole;
      double u = m.u(cx, cy), v = m.v(cx, cy);
      sample_plane plane{src.pixels.data(), src.img.pitch, bpp, kSw, kSh};
      if (dc.fields) {
        const int32_t f = y & 1;
        plane.base += f * src.img.pitch;
        plane.pitch *= 2;
        plane.height /= 2;
        v = v * 0.5 + (f ? -0.25 : 0.25);
      }
      const size_t at = size_t(y) * kDw + x;
      const double a = a0 / 4096.0;
      double want_alpha = a;
      switch (dc.mode) {
        case dst_mode::opaque:
          break;
        case dst_mode::over_straight:
        case dst_mode::over_premultiplied:
          want_alpha = a * (1 - c) + c;
          break;
        case dst_mode::tile_straight:
        case dst_mode::tile_premultiplied:
          want_alpha = c;
          break;
      }
      if (has_alpha) {
        ASSERT_NEAR(dst.alpha[at], 4096 * want_alpha, dc.antialias ? 14 : 1)
            << "alpha at " << x << "," << y << " coverage " << c;
      }
      for (int32_t ch = 0; ch < channels; ++ch) {
        plane.base += ch;
        const auto [s, quant] = bilinear(plane, u, v);
        plane.base -= ch;
        const double d = before.pixels[at * bpp + ch];
        double want = d;
        switch (dc.mode) {
          case dst_mode::opaque:
          case dst_mode::over_premultiplied:
            want = d * (1 - c) + s * c;
            break;
          case dst_mode::over_straight: {
            const double t = a * (1 - c);
            want = (d * t + s * c) / (t + c);
            break;
          }
          case dst_mode::tile_straight:
            // Onto alpha 0 the texel replaces the pixel wherever an edge
            // writer runs, even at a coverage of 0.
            if (c == 0) continue;
            want = s;
            break;
          case dst_mode::tile_premultiplied:
            want = d + (s - (yuy2 ? 16 : 0)) * c;
            break;
        }
        const double got = dst.pixels[at * bpp + ch];
        // The texel's rounding and weights, the writer's truncation, and
        // coverage within 6/4096 of the area (twice that through the
        // straight-alpha division).
        const double tol =
            0.5 + quant + 1.0 / 64 + 1.0 + (dc.antialias ? 12.0 / 4096 * std::fabs(s - d) : 0);
        worst = std::max(worst, std::fabs(got - want) / tol);
        ASSERT_NEAR(got, want, tol) << "at " << x << "," << y << " channel " << ch << " coverage "
                                    << c << " texel " << s << " pixel " << d;
      }
    }
  EXPECT_GT(whole, 3000);
  if (dc.antialias) {
    EXPECT_GT(partial, 200);
  }
  ::testing::Test::RecordProperty(dc.name(), std::to_string(worst));
}

TEST(TexelDraw, AgainstTheModel) {
  std::vector<draw_case> cases;
  for (uint8_t f : {uint8_t(MAP_FORMAT_YUY2), uint8_t(MAP_FORMAT_RGBQ)})
    for (bool persp : {false, true})
      for (bool antialias : {false, true}) {
        for (dst_mode mode :
             {dst_mode::opaque, dst_mode::over_straight, dst_mode::over_premultiplied,
              dst_mode::tile_straight, dst_mode::tile_premultiplied})
          cases.push_back({f, persp, antialias, false, mode});
        cases.push_back({f, persp, antialias, true, dst_mode::opaque});
        cases.push_back({f, persp, antialias, true, dst_mode::over_straight});
      }
  for (const draw_case& dc : cases) {
    draw_and_check(dc);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace warp::test
