// The line walk against an exact rasteriser, and the values each span
// hands to its texel kernel.
#include "polygon/scan_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "poly_pictures.h"
#include "projective_quad.h"
#include "recording_texels.h"

namespace warp::test {
namespace {

constexpr int32_t kW = 64, kH = 48;

// Inside test at a pixel centre: crossings at or left of the point, over
// edges whose half-open [top, bottom) line range holds the centre. 0 / 1,
// or -1 when the centre lies within 2/4096 of an edge or a vertex row,
// where the stepped edges may go either way.
int32_t exact_inside(const std::vector<map_polygon_vertex>& v, double px, double py) {
  constexpr double eps = 2.0 / 4096;
  int32_t crossings = 0;
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    const map_polygon_vertex& a = v[(i + n - 1) % n];
    const map_polygon_vertex& b = v[i];
    double ya = a.dst_y, yb = b.dst_y, xa = a.dst_x, xb = b.dst_x;
    if (std::fabs(py - ya) < eps || std::fabs(py - yb) < eps) return -1;
    if (ya > yb) {
      std::swap(ya, yb);
      std::swap(xa, xb);
    }
    if (!(py >= ya && py < yb)) continue;
    const double xc = xa + (xb - xa) * (py - ya) / (yb - ya);
    if (std::fabs(px - xc) < eps) return -1;
    if (xc <= px) ++crossings;
  }
  return crossings & 1;
}

// Draws through the recording kernels into a 1-byte-a-pixel mark picture.
std::vector<uint8_t> draw(const std::vector<std::vector<map_polygon_vertex>>& polys,
                          map_polygon_flags flags = 0x20, int32_t phase = 0, int32_t period = 1) {
  poly_picture src(kW, kH, MAP_FORMAT_RGBQ, 4, false);
  poly_picture dst(kW, kH, MAP_FORMAT_RGBQ, 4, false);
  for (const auto& p : polys)
    map_polygon_with(recording_kernels(), &dst.img, &src.img, p.data(),
                     static_cast<int32_t>(p.size()), flags, phase, period);
  std::vector<uint8_t> marks(kW * kH);
  for (int32_t i = 0; i < kW * kH; ++i) marks[i] = dst.pixels[4 * i];
  return marks;
}

// A star-shaped polygon: points in angle order around a centre, no gap as
// wide as a half turn, make a simple polygon, convex or not.
std::vector<map_polygon_vertex> star(std::mt19937& rng, int32_t n, double grid) {
  std::uniform_real_distribution<double> jitter(0, 0.4), rad(3, 30);
  std::vector<double> a(n);
  for (int32_t i = 0; i < n; ++i) a[i] = 2 * M_PI * (i + jitter(rng)) / n;
  std::uniform_real_distribution<double> cx(10, 54), cy(8, 40);
  const double ox = cx(rng), oy = cy(rng);
  std::vector<map_polygon_vertex> v;
  for (double t : a) {
    const double r = rad(rng);
    double x = ox + r * std::cos(t), y = oy + r * std::sin(t);
    if (grid > 0) {
      x = std::round(x / grid) * grid;
      y = std::round(y / grid) * grid;
    }
    v.push_back({0, 0, 1, static_cast<float>(x), static_cast<float>(y)});
  }
  return v;
}

TEST(PolygonScan, MatchesAnExactRasteriser) {
  std::mt19937 rng(45);
  for (int32_t iter = 0; iter < 300; ++iter) {
    const int32_t n = 3 + iter % 4;
    const double grid = iter % 3 == 0 ? 0.0 : (iter % 3 == 1 ? 0.5 : 0.125);
    const auto v = star(rng, n, grid);
    const auto marks = draw({v});
    int32_t wrong = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const int32_t want = exact_inside(v, x + 0.5, y + 0.5);
        if (want >= 0 && marks[y * kW + x] != want) ++wrong;
        ASSERT_LE(marks[y * kW + x], 1);
      }
    EXPECT_EQ(wrong, 0) << "polygon " << iter;
  }
}

TEST(PolygonScan, SharedEdgesDrawEveryPixelOnce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-3, 3);
  auto p = [](double x, double y) {
    return map_polygon_vertex{0, 0, 1, static_cast<float>(x), static_cast<float>(y)};
  };
  for (int32_t iter = 0; iter < 50; ++iter) {
    // Two quads sharing the edge (a, b), and a fan of triangles about c.
    const auto a = p(30 + d(rng), 2 + d(rng)), b = p(33 + d(rng), 45 + d(rng));
    const auto l0 = p(4 + d(rng), 5 + d(rng)), l1 = p(5 + d(rng), 40 + d(rng));
    const auto r0 = p(60 + d(rng), 4 + d(rng)), r1 = p(58 + d(rng), 44 + d(rng));
    const auto two = draw({{l0, a, b, l1}, {a, r0, r1, b}});
    const auto one = draw({{l0, a, r0, r1, b, l1}});
    EXPECT_EQ(two, one) << iter;
    const auto c = p(32 + d(rng), 24 + d(rng));
    const map_polygon_vertex ring[] = {l0, a, r0, r1, b, l1};
    std::vector<std::vector<map_polygon_vertex>> fan;
    for (int32_t i = 0; i < 6; ++i) fan.push_back({c, ring[i], ring[(i + 1) % 6]});
    EXPECT_EQ(draw(fan), one) << iter;
  }
}

TEST(PolygonScan, LineRuleCases) {
  // y = 0.5 .. 2.5 covers lines 0 and 1; -0.3 starts at 0; -0.6 has index
  // -1, clipped to 0.
  struct row {
    float top, bottom;
    int32_t first, end;
  } rows[] = {{0.5f, 2.5f, 0, 2},   {-0.3f, 3.0f, 0, 3},    {-0.6f, 3.0f, 0, 3},
              {0.0f, 48.0f, 0, 48}, {10.4f, 10.6f, 10, 11}, {10.55f, 10.9f, 11, 11}};
  for (const row& r : rows) {
    const auto marks = draw({{{0, 0, 1, 4, r.top},
                              {0, 0, 1, 8, r.top},
                              {0, 0, 1, 8, r.bottom},
                              {0, 0, 1, 4, r.bottom}}});
    for (int32_t y = 0; y < kH; ++y)
      EXPECT_EQ(marks[y * kW + 5], y >= r.first && y < r.end ? 1 : 0) << r.top << " line " << y;
  }
  EXPECT_EQ(map_poly_line_index(480.0), 480);
  EXPECT_EQ(map_poly_line_index(0.0), 0);
  EXPECT_EQ(map_poly_line_index(-0.6), -1);
  EXPECT_EQ(map_poly_line_index(std::nan("")), map_poly_line_index(-1e30));
}

TEST(PolygonScan, PhaseAndPeriodAcrossAGap) {
  // Two parts with a gap of no active edge between them: odd lines only.
  const std::vector<map_polygon_vertex> upper = {
      {0, 0, 1, 2, 1}, {0, 0, 1, 20, 1}, {0, 0, 1, 20, 10}, {0, 0, 1, 2, 10}};
  const std::vector<map_polygon_vertex> lower = {
      {0, 0, 1, 2, 20}, {0, 0, 1, 20, 20}, {0, 0, 1, 20, 31}, {0, 0, 1, 2, 31}};
  std::vector<map_polygon_vertex> both = upper;
  both.insert(both.end(), lower.begin(), lower.end());
  const auto marks = draw({both}, 0x20, 1, 2);
  for (int32_t y = 0; y < kH; ++y) {
    const bool in = (y >= 1 && y < 10) || (y >= 20 && y < 31);
    EXPECT_EQ(marks[y * kW + 5], in && (y & 1) ? 1 : 0) << y;
  }
}

TEST(PolygonScan, SpanValues) {
  poly_picture src(kW, kH, MAP_FORMAT_RGBQ, 4, false);
  poly_picture dst(kW, kH, MAP_FORMAT_RGBQ, 4, false);
  auto quad = rect_quad(0, 0, kW, kH, 0, 0, kW, kH);
  texel_calls().clear();
  ASSERT_EQ(map_polygon_with(recording_kernels(), &dst.img, &src.img, quad.data(), 4, 0x20, 0, 1),
            map_result::drawn);
  ASSERT_EQ(texel_calls().size(), static_cast<size_t>(kH));
  for (int32_t y = 0; y < kH; ++y) {
    const texel_call& c = texel_calls()[y];
    EXPECT_EQ(c.line, dst.pixels.data() + y * dst.img.pitch);
    EXPECT_EQ(c.x0, 0);
    EXPECT_EQ(c.x1, kW);
    EXPECT_EQ(c.slot, 1);
    EXPECT_EQ(c.du, 65536.0f);
    EXPECT_EQ(c.dv, 0.0f);
    EXPECT_EQ(c.u_org, 0.0f);
    EXPECT_EQ(c.v_org, 65536.0f * y);
    EXPECT_EQ(c.umax, 63.0f * 65536 - 120);
    EXPECT_EQ(c.vmax, 47.0f * 65536 - 120);
  }
  // Fields: line 2k reads row k of its field, with the field's limit.
  for (map_polygon_flags flags : {0x24u, 0x28u}) {
    texel_calls().clear();
    const int32_t phase = flags == 0x24 ? 0 : 1;
    ASSERT_EQ(
        map_polygon_with(recording_kernels(), &dst.img, &src.img, quad.data(), 4, flags, phase, 2),
        map_result::drawn);
    ASSERT_EQ(texel_calls().size(), static_cast<size_t>(kH / 2));
    for (int32_t k = 0; k < kH / 2; ++k) {
      const texel_call& c = texel_calls()[k];
      EXPECT_EQ(c.line, dst.pixels.data() + (2 * k + phase) * dst.img.pitch);
      EXPECT_EQ(c.v_org, 65536.0f * k) << flags << " " << k;
      EXPECT_EQ(c.vmax, 23.0f * 65536 - 120);
    }
  }
  // A perspective quad: one span a line, all through the perspective kernel.
  quad = rect_quad(3, 2, 40, 30, 5, 4, 60, 44);
  quad[1].w = 2.0f;
  quad[2].w = 1.5f;
  texel_calls().clear();
  ASSERT_EQ(map_polygon_with(recording_kernels(), &dst.img, &src.img, quad.data(), 4, 0x20, 0, 1),
            map_result::drawn);
  ASSERT_EQ(texel_calls().size(), 40u);
  // Under perspective the span must still meet each edge's source point at
  // the edge: u/w there is the edge's source x less the footprint offset.
  for (const texel_call& c : texel_calls()) {
    ASSERT_TRUE(c.persp);
    const double y = (c.line - dst.pixels.data()) / dst.img.pitch + 0.5;
    auto at = [&](double x, double org, double step) {
      return (org + x * step) / (c.w_org + x * static_cast<double>(c.dw));
    };
    EXPECT_NEAR(at(4.5, c.u_org, c.du), 2.5 * 65536, 2.0) << y;
    EXPECT_NEAR(at(59.5, c.u_org, c.du), 39.5 * 65536, 2.0) << y;
    EXPECT_NEAR(at(4.5, c.v_org, c.dv), (2 + (y - 4) * 28 / 40 - 0.5) * 65536, 2.0) << y;
  }
}

// Every span of random turned, scaled and perspective quads, frame and
// field, against the map worked out in double from the quad's corners:
// pixel x of a span reads the source position of its centre, less the
// footprint offset, at both ends of the span, to within the floats' rounding
// (1/32768 of a texel).
TEST(PolygonScan, SpanValuesFollowTheMap) {
  std::mt19937 rng(103);
  std::uniform_real_distribution<double> jitter(-6, 6);
  constexpr int32_t sw = 200, sh = 150;
  poly_picture src(sw, sh, MAP_FORMAT_RGBQ, 4, false);
  poly_picture dst(kW, kH, MAP_FORMAT_RGBQ, 4, false);
  for (int32_t iter = 0; iter < 60; ++iter) {
    const bool persp = iter % 2, field = iter % 3 == 2;
    std::array<std::pair<double, double>, 4> c = {{{8, 6}, {56, 6}, {56, 42}, {8, 42}}};
    for (auto& p : c) p = {p.first + jitter(rng), p.second + jitter(rng)};
    if (!persp)
      c[2] = {c[1].first + c[3].first - c[0].first, c[1].second + c[3].second - c[0].second};
    std::vector<map_polygon_vertex> q = projective_quad(c, sw, sh);
    if (!persp)
      for (auto& v : q) v.w = 1;
    const projective_map m = projective_of(c, sw, sh);
    const map_polygon_flags flags = field ? 0x28 : 0x20;
    const double vf = field ? 0.5 : 1.0;
    const map_polygon_slot_choice slot = map_polygon_choose_slot(
        q.data(), 4, flags, vf, field ? -0.25 : 0.0, sw, field ? sh / 2 : sh);
    texel_calls().clear();
    ASSERT_EQ(map_polygon_with(recording_kernels(), &dst.img, &src.img, q.data(), 4, flags, 0, 1),
              map_result::drawn);
    ASSERT_GT(texel_calls().size(), 20u);
    for (const texel_call& t : texel_calls()) {
      ASSERT_EQ(t.persp, persp);
      ASSERT_EQ(t.slot, slot.slot);
      const double y = (t.line - dst.pixels.data()) / dst.img.pitch + 0.5;
      for (int32_t x : {t.x0, t.x1 - 1}) {
        const double w = persp ? t.w_org + x * static_cast<double>(t.dw) : 1.0;
        const double u = (t.u_org + x * static_cast<double>(t.du)) / w;
        const double v = (t.v_org + x * static_cast<double>(t.dv)) / w;
        const double want_u = 65536 * (m.u(x + 0.5, y) + slot.h_offset);
        const double want_v = 65536 * (m.v(x + 0.5, y) * vf + slot.v_offset);
        ASSERT_NEAR(u, want_u, 2.0) << iter << " line " << y << " x " << x;
        ASSERT_NEAR(v, want_v, 2.0) << iter << " line " << y << " x " << x;
      }
    }
  }
}

TEST(PolygonScan, TwoSpansOnAConcaveLineLeftFirst) {
  poly_picture src(kW, kH, MAP_FORMAT_RGBQ, 4, false);
  poly_picture dst(kW, kH, MAP_FORMAT_RGBQ, 4, false);
  // A U shape: two arms joined at the bottom.
  const std::vector<map_polygon_vertex> u = {{0, 0, 1, 4, 2},   {0, 0, 1, 14, 2}, {0, 0, 1, 14, 20},
                                             {0, 0, 1, 40, 20}, {0, 0, 1, 40, 2}, {0, 0, 1, 50, 2},
                                             {0, 0, 1, 50, 30}, {0, 0, 1, 4, 30}};
  texel_calls().clear();
  ASSERT_EQ(map_polygon_with(recording_kernels(), &dst.img, &src.img, u.data(), 8, 0x20, 0, 1),
            map_result::drawn);
  int32_t pairs = 0;
  for (size_t i = 0; i + 1 < texel_calls().size(); ++i) {
    const texel_call& a = texel_calls()[i];
    const texel_call& b = texel_calls()[i + 1];
    if (a.line == b.line) {
      EXPECT_EQ(a.x0, 4);
      EXPECT_EQ(a.x1, 14);
      EXPECT_EQ(b.x0, 40);
      EXPECT_EQ(b.x1, 50);
      ++pairs;
    }
  }
  EXPECT_EQ(pairs, 18);
}

}  // namespace
}  // namespace warp::test
