// Quads drawn through the exported polygon mapping with the library's own
// texel tables, against a double-precision model of the one-texel box: a
// bilinear sample at the source position of every pixel centre. Refused
// calls through the same export leave the destination as it was.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "bilinear_model.h"
#include "plat/dbg_out.h"
#include "poly_pictures.h"
#include "polygon/map_polygon.h"
#include "projective_quad.h"

namespace warp {
namespace {

using test::bilinear;
using test::poly_picture;
using test::projective_map;
using test::sample_plane;

// Destination pixel centre to source position.
struct src_map {
  bool persp = false;
  double a[6] = {};  // affine: u = a0 x + a1 y + a2, v = a3 x + a4 y + a5
  projective_map p{};
  std::pair<double, double> at(double x, double y) const {
    if (persp) return {p.u(x, y), p.v(x, y)};
    return {a[0] * x + a[1] * y + a[2], a[3] * x + a[4] * y + a[5]};
  }
};

// The source rectangle sw x sh scaled by s, turned by theta and moved by
// (tx, ty): its vertices and the inverse map.
std::vector<map_polygon_vertex> affine_quad(double sw, double sh, double s, double theta, double tx,
                                            double ty, src_map& m) {
  const double c = std::cos(theta) * s, n = std::sin(theta) * s;
  const double su[4] = {0, sw, sw, 0}, sv[4] = {0, 0, sh, sh};
  std::vector<map_polygon_vertex> q;
  for (int i = 0; i < 4; ++i)
    q.push_back({float(su[i]), float(sv[i]), 1, float(c * su[i] - n * sv[i] + tx),
                 float(n * su[i] + c * sv[i] + ty)});
  // Inverse of [c -n; n c]: [c n; -n c] / s^2.
  const double k = 1.0 / (s * s);
  m.persp = false;
  m.a[0] = c * k, m.a[1] = n * k, m.a[2] = -(c * tx + n * ty) * k;
  m.a[3] = -n * k, m.a[4] = c * k, m.a[5] = (n * tx - c * ty) * k;
  return q;
}

struct model_case {
  const char* name;
  uint8_t format;
  bool persp;
  double scale, theta;                          // affine
  std::array<std::pair<double, double>, 4> to;  // perspective corners
};

// Every pixel whose centre maps at least 1.5 texels inside the source is
// the model's value within 1/2 (the byte's rounding) plus the weights'
// quantisation plus 1/64 for the float positions; every pixel whose centre
// maps 1.5 texels or more outside it keeps its byte. YUY2 compares luma,
// whose texels lie on the pixel grid.
TEST(TexelModel, QuadsMatchTheBilinearModel) {
  const model_case cases[] = {
      {"rgbq turned 25 degrees, 1.6x", MAP_FORMAT_RGBQ, false, 1.6, 0.436, {}},
      {"rgbq turned 90 degrees, 1:1", MAP_FORMAT_RGBQ, false, 1.0, 1.5707963267948966, {}},
      {"rgbq perspective",
       MAP_FORMAT_RGBQ,
       true,
       0,
       0,
       {{{12.0, 8.0}, {108.0, 16.0}, {100.0, 94.0}, {6.0, 88.0}}}},
      {"yuy2 turned -35 degrees, 1.3x", MAP_FORMAT_YUY2, false, 1.3, -0.61, {}},
      {"yuy2 turned 90 degrees, 1:1", MAP_FORMAT_YUY2, false, 1.0, 1.5707963267948966, {}},
      {"yuy2 perspective",
       MAP_FORMAT_YUY2,
       true,
       0,
       0,
       {{{10.0, 10.0}, {110.0, 4.0}, {104.0, 100.0}, {14.0, 90.0}}}},
  };
  constexpr int32_t sw = 64, sh = 48, dw = 120, dh = 104;
  for (const model_case& mc : cases) {
    const int32_t bpp = mc.format == MAP_FORMAT_YUY2 ? 2 : 4;
    poly_picture src(sw, sh, mc.format, bpp, false);
    std::mt19937 rng(21);
    for (auto& b : src.pixels) b = uint8_t(rng());
    src_map m;
    std::vector<map_polygon_vertex> q;
    if (mc.persp) {
      q = test::projective_quad(mc.to, sw, sh);
      m.persp = true;
      m.p = test::projective_of(mc.to, sw, sh);
    } else {
      // Centred in the destination.
      const double c = std::cos(mc.theta) * mc.scale, n = std::sin(mc.theta) * mc.scale;
      const double cx = c * sw / 2 - n * sh / 2, cy = n * sw / 2 + c * sh / 2;
      q = affine_quad(sw, sh, mc.scale, mc.theta, dw / 2.0 - cx, dh / 2.0 - cy, m);
    }
    ASSERT_EQ(map_polygon_choose_slot(q.data(), 4, 0x20, 1.0, 0.0, sw, sh).slot, 1) << mc.name;
    poly_picture dst(dw, dh, mc.format, bpp, false);
    std::fill(dst.pixels.begin(), dst.pixels.end(), 0xA5);
    ASSERT_EQ(map_polygon_status(&dst.img, &src.img, q.data(), 4, 0x20, 0, 1), 0) << mc.name;

    const int32_t channels = mc.format == MAP_FORMAT_YUY2 ? 1 : 4;
    int32_t checked = 0, kept = 0;
    double worst = 0;
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < dw; ++x) {
        const auto [u, v] = m.at(x + 0.5, y + 0.5);
        const uint8_t* out = dst.pixels.data() + size_t(y) * dst.img.pitch + size_t(x) * bpp;
        if (u < -1.5 || v < -1.5 || u > sw + 1.5 || v > sh + 1.5) {
          for (int32_t k = 0; k < bpp; ++k)
            ASSERT_EQ(out[k], 0xA5) << mc.name << " outside at " << x << "," << y;
          ++kept;
          continue;
        }
        if (u < 1.5 || v < 1.5 || u > sw - 1.5 || v > sh - 1.5) continue;
        for (int32_t k = 0; k < channels; ++k) {
          const sample_plane plane{src.pixels.data() + k, src.img.pitch, bpp, sw, sh};
          const auto [want, quant] = bilinear(plane, u, v);
          const double err = std::fabs(out[k] - want);
          worst = std::max(worst, err - quant);
          ASSERT_LE(err, 0.5 + quant + 1.0 / 64) << mc.name << " at " << x << "," << y
                                                 << " channel " << k << " source " << u << "," << v;
        }
        ++checked;
      }
    EXPECT_GT(checked, 2000) << mc.name;
    EXPECT_GT(kept, 1000) << mc.name;
    RecordProperty(mc.name, std::to_string(worst));
  }
}

struct refusal {
  const char* name;
  uint8_t src_format, dst_format;
  int32_t src_width;
  bool src_alpha, dst_alpha;
  uint32_t flags;
  int32_t count, period;
  float bad_x;  // replaces vertex 1's destination x where not 0
  map_result result;
};

TEST(TexelModel, RefusalsThroughTheExportLeaveTheDestination) {
  dbg_reset_for_test();
  dbg_set_screen_sink([](const char*, int32_t) {});
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const refusal rows[] = {
      {"yuy2 tiled", MAP_FORMAT_YUY2, MAP_FORMAT_YUY2, 32, false, false, 0x30, 4, 1, 0,
       map_result::refused_format},
      {"rgbq tiled", MAP_FORMAT_RGBQ, MAP_FORMAT_RGBQ, 32, false, false, 0x30, 4, 1, 0,
       map_result::refused_format},
      {"yuy2 into rgbq", MAP_FORMAT_YUY2, MAP_FORMAT_RGBQ, 32, false, false, 0x20, 4, 1, 0,
       map_result::refused_format},
      {"rgbq with alpha: no tables", MAP_FORMAT_RGBQ, MAP_FORMAT_RGBQ, 32, true, false, 0x20, 4, 1,
       0, map_result::refused_kernels},
      {"yuy2 with alpha into alpha: no tables", MAP_FORMAT_YUY2, MAP_FORMAT_YUY2, 32, true, true,
       0x20, 4, 1, 0, map_result::refused_kernels},
      {"w210: no tables", MAP_FORMAT_W210, MAP_FORMAT_W210, 32, false, false, 0x20, 4, 1, 0,
       map_result::refused_kernels},
      {"odd yuy2 source", MAP_FORMAT_YUY2, MAP_FORMAT_YUY2, 31, false, false, 0x20, 4, 1, 0,
       map_result::refused_arguments},
      {"31 vertices", MAP_FORMAT_RGBQ, MAP_FORMAT_RGBQ, 32, false, false, 0x20, 31, 1, 0,
       map_result::refused_arguments},
      {"period 0", MAP_FORMAT_YUY2, MAP_FORMAT_YUY2, 32, false, false, 0x20, 4, 0, 0,
       map_result::refused_arguments},
      {"nan vertex", MAP_FORMAT_RGBQ, MAP_FORMAT_RGBQ, 32, false, false, 0x20, 4, 1, nan,
       map_result::refused_range},
      {"huge vertex", MAP_FORMAT_YUY2, MAP_FORMAT_YUY2, 32, false, false, 0x20, 4, 1, 3e9f,
       map_result::refused_range},
  };
  for (const refusal& r : rows) {
    const auto bytes = [](uint8_t f) { return f == MAP_FORMAT_YUY2 ? 2 : 4; };
    poly_picture src(r.src_width, 24, r.src_format, bytes(r.src_format), r.src_alpha);
    std::mt19937 rng(3);
    for (auto& b : src.pixels) b = uint8_t(rng());
    for (auto& a : src.alpha) a = 4096;
    poly_picture dst(32, 24, r.dst_format, bytes(r.dst_format), r.dst_alpha);
    for (size_t k = 0; k < dst.pixels.size(); ++k) dst.pixels[k] = uint8_t(k * 7 + 1);
    for (size_t k = 0; k < dst.alpha.size(); ++k) dst.alpha[k] = uint16_t(k * 13);
    const auto pixels = dst.pixels;
    const auto alpha = dst.alpha;
    std::vector<map_polygon_vertex> q = test::rect_quad(0, 0, 30, 20, 1, 1, 31, 23);
    q.resize(std::max<size_t>(4, size_t(r.count)), q[3]);
    if (r.bad_x != 0 || std::isnan(r.bad_x)) q[1].dst_x = r.bad_x;
    EXPECT_EQ(map_polygon_status(&dst.img, &src.img, q.data(), r.count, r.flags, 0, r.period),
              int32_t(r.result))
        << r.name;
    EXPECT_EQ(dst.pixels, pixels) << r.name;
    EXPECT_EQ(dst.alpha, alpha) << r.name;
  }
  dbg_set_screen_sink(nullptr);
}

}  // namespace
}  // namespace warp
