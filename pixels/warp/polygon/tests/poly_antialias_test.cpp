// Anti-aliased edges through a constant texel table into a word picture:
// case 1 from 0 towards 4096 stores each pixel's coverage as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "poly_area.h"
#include "poly_pictures.h"
#include "polygon/scan_convert.h"

namespace warp::test {
namespace {

void constant_affine(const map_line_pair* l, int32_t x0, int32_t x1, const map_texel_source*, float,
                     float, float, float, float, float) {
  uint16_t* p = reinterpret_cast<uint16_t*>(l->pixels);
  for (int32_t x = x0; x < x1; ++x) p[x] = 4096;
}
void constant_persp(const map_line_pair* l, int32_t x0, int32_t x1, const map_texel_source* s,
                    float umax, float vmax, float du, float dv, float uo, float vo, float, float) {
  constant_affine(l, x0, x1, s, umax, vmax, du, dv, uo, vo);
}

template <size_t... I>
constexpr map_affine_texel_table affine_of(std::index_sequence<I...>) {
  return {{((void)I, constant_affine)..., nullptr}};
}
template <size_t... I>
constexpr map_persp_texel_table persp_of(std::index_sequence<I...>) {
  return {{((void)I, constant_persp)..., nullptr}};
}
const map_affine_texel_table kAffine = affine_of(std::make_index_sequence<21>{});
const map_persp_texel_table kPersp = persp_of(std::make_index_sequence<21>{});

const map_polygon_kernel_set& constant_kernels() {
  static map_polygon_kernel_set set{};
  set.word = {&kPersp, &kAffine};
  return set;
}

constexpr int32_t kW = 64, kH = 24;

struct drawn {
  poly_picture dst{kW, kH, MAP_FORMAT_WORD, 2, false};
  int32_t at(int32_t x, int32_t y) const {
    return reinterpret_cast<const uint16_t*>(dst.pixels.data())[y * kW + x];
  }
};

map_polygon_vertex pt(double x, double y) {
  return {0, 0, 1, static_cast<float>(x), static_cast<float>(y)};
}

void draw(drawn& d, const std::vector<map_polygon_vertex>& v, map_polygon_flags flags = 0x22) {
  poly_picture src(16, 16, MAP_FORMAT_WORD, 2, false);
  ASSERT_EQ(map_polygon_with(constant_kernels(), &d.dst.img, &src.img, v.data(),
                             static_cast<int32_t>(v.size()), flags, 0, 1),
            map_result::drawn);
}

TEST(PolygonAntialias, VerticalAndSlantedEdges) {
  drawn d;
  draw(d, {pt(10.25, 0), pt(60, 0), pt(60, kH), pt(10.25, kH)});
  for (int32_t y = 0; y < kH; ++y) {
    EXPECT_EQ(d.at(9, y), 0);
    EXPECT_EQ(d.at(10, y), 3072) << y;
    EXPECT_EQ(d.at(11, y), 4096);
    EXPECT_EQ(d.at(30, y), 4096);
    EXPECT_EQ(d.at(60, y), 0);
  }
  // Two pixels a line: 1024 then 3072 on each line.
  drawn s;
  draw(s, {pt(10, 0), pt(63, 0), pt(63, 12), pt(34, 12)});
  for (int32_t y = 0; y < 12; ++y) {
    EXPECT_EQ(s.at(9 + 2 * y, y), 0) << y;
    // The edge is stepped line by line in double: 1 off after line 0.
    EXPECT_NEAR(s.at(10 + 2 * y, y), 1024, y ? 1 : 0) << y;
    EXPECT_NEAR(s.at(11 + 2 * y, y), 3072, y ? 1 : 0) << y;
    EXPECT_EQ(s.at(12 + 2 * y, y), 4096) << y;
  }
}

TEST(PolygonAntialias, TopEdgeInsideALine) {
  drawn d;
  draw(d, {pt(4, 10.4), pt(30, 10.4), pt(30, 20), pt(4, 20)});
  // Two of the line's three sub-lines: (2 × 4096 + 1) / 3.
  for (int32_t x = 4; x < 30; ++x) {
    EXPECT_EQ(d.at(x, 9), 0);
    EXPECT_EQ(d.at(x, 10), 2731) << x;
    EXPECT_EQ(d.at(x, 11), 4096);
    EXPECT_EQ(d.at(x, 19), 4096);
    EXPECT_EQ(d.at(x, 20), 0);
  }
  EXPECT_EQ(d.at(3, 10), 0);
  EXPECT_EQ(d.at(30, 10), 0);
}

TEST(PolygonAntialias, AgainstTheExactArea) {
  // The edges run between sub-line boundaries, so a vertex row moves by up
  // to a sixth of a line to the nearest boundary. Against the polygon with
  // its rows so moved, the closed-form areas (whole lines) and the sums of
  // three sub-lines (lines holding a vertex) are exact to 4/4096.
  std::mt19937 rng(105);
  std::uniform_real_distribution<double> cx(12, 52), cy(8, 16), r(3, 7), j(0, 0.3);
  double worst_plain = 0, worst_vertex = 0;
  for (int32_t iter = 0; iter < 100; ++iter) {
    const double ox = cx(rng), oy = cy(rng);
    std::vector<map_polygon_vertex> v;
    std::vector<std::pair<double, double>> exact;
    for (int32_t i = 0; i < 4; ++i) {
      const double t = 2 * M_PI * (i + j(rng)) / 4, rad = r(rng);
      v.push_back(pt(ox + rad * std::cos(t), oy + rad * std::sin(t)));
      exact.push_back({v.back().dst_x, map_poly_line_index(v.back().dst_y, 12288.0) / 3.0});
    }
    // Convex: angle steps below a half turn from a centre within.
    drawn d;
    draw(d, v);
    for (int32_t y = 0; y < kH; ++y) {
      bool vertex_line = false;
      for (const auto& q : exact) vertex_line |= q.second > y - 0.01 && q.second < y + 1.01;
      for (int32_t x = 0; x < kW; ++x) {
        const double err = std::fabs(d.at(x, y) / 4096.0 - area_in_pixel(exact, x, y));
        double& worst = vertex_line ? worst_vertex : worst_plain;
        worst = std::max(worst, err);
      }
    }
  }
  EXPECT_LT(worst_plain, 4.0 / 4096);
  EXPECT_LT(worst_vertex, 4.0 / 4096);
}

TEST(PolygonAntialias, TilesSharingAnEdgeAddUpToOpaque) {
  poly_picture src(16, 16, MAP_FORMAT_WORD, 2, false);
  poly_picture dst(kW, kH, MAP_FORMAT_WORD, 2, true);
  const auto a = pt(25.3, -1), b = pt(38.7, kH + 1);
  const std::vector<map_polygon_vertex> left = {pt(2, -1), a, b, pt(2, kH + 1)};
  const std::vector<map_polygon_vertex> right = {a, pt(62, -1), pt(62, kH + 1), b};
  for (const auto* v : {&left, &right})
    ASSERT_EQ(map_polygon_with(constant_kernels(), &dst.img, &src.img, v->data(), 4, 0x32, 0, 1),
              map_result::drawn);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 3; x < 61; ++x) EXPECT_NEAR(dst.alpha[y * kW + x], 4096, 1) << x << "," << y;
}

// Edges that cross inside a line (self-crossing polygons keep their stale
// order) make the right edge's share be taken over pixels past its own
// extent: those lie wholly on one side of it and give 0 or a whole pixel,
// so no coverage leaves 0..4096.
TEST(PolygonAntialias, CrossingEdgesKeepCoverageInRange) {
  std::vector<std::vector<map_polygon_vertex>> quads = {
      {pt(0, 8), pt(11, 21), pt(1, 21), pt(1, 0)},
      {pt(2, 1), pt(40, 20), pt(40, 1), pt(2, 20)},
      {pt(30.2, 0.4), pt(3.1, 22.7), pt(60.5, 17.2), pt(12.8, 2.9)},
  };
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> x(-4, kW + 4), y(-4, kH + 4);
  for (int i = 0; i < 200; ++i)
    quads.push_back(
        {pt(x(rng), y(rng)), pt(x(rng), y(rng)), pt(x(rng), y(rng)), pt(x(rng), y(rng))});
  for (size_t q = 0; q < quads.size(); ++q) {
    drawn d;
    poly_picture src(16, 16, MAP_FORMAT_WORD, 2, false);
    const map_result r =
        map_polygon_with(constant_kernels(), &d.dst.img, &src.img, quads[q].data(), 4, 0x22, 0, 1);
    ASSERT_TRUE(r == map_result::drawn || r == map_result::nothing_to_draw) << q;
    for (int32_t yy = 0; yy < kH; ++yy)
      for (int32_t xx = 0; xx < kW; ++xx)
        ASSERT_LE(d.at(xx, yy), 4096) << "quad " << q << " at " << xx << "," << yy;
  }
}

TEST(PolygonAntialias, OddWidthNeverPassesTheLastPixel) {
  // A picture one pixel narrower than its rows: the pixel beyond stays.
  poly_picture src(16, 16, MAP_FORMAT_WORD, 2, false);
  poly_picture dst(kW, kH, MAP_FORMAT_WORD, 2, false);
  dst.img.width = 33;
  const std::vector<map_polygon_vertex> v = {pt(0.3, 0.5), pt(40, 0.5), pt(40, 10.6),
                                             pt(0.3, 10.6)};
  ASSERT_EQ(map_polygon_with(constant_kernels(), &dst.img, &src.img, v.data(), 4, 0x22, 0, 1),
            map_result::drawn);
  const uint16_t* p = reinterpret_cast<const uint16_t*>(dst.pixels.data());
  for (int32_t y = 0; y < kH; ++y) {
    EXPECT_EQ(p[y * kW + 33], 0) << y;
    if (y >= 1 && y < 10) {
      EXPECT_EQ(p[y * kW + 32], 4096) << y;
    }
  }
}

}  // namespace
}  // namespace warp::test
