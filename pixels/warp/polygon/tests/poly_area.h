/*
 * Cuts the polygon by the four sides of the pixel in turn, each cut working on what the one before
 * left in p, then measures the rest by the shoelace sum. A pixel wholly inside the polygon gives
 * 1, and one it misses gives 0.
 */
#pragma once
// The area of a polygon inside one pixel, in double, by clipping the
// polygon to the pixel square.
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace warp::test {

using point = std::pair<double, double>;

inline double area_in_pixel(const std::vector<point>& poly, int32_t px, int32_t py) {
  std::vector<point> p = poly;
  auto clip = [&](auto inside, auto cut) {
    std::vector<point> out;
    for (size_t i = 0; i < p.size(); ++i) {
      const point a = p[i], b = p[(i + 1) % p.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      // A cut is worked out only when a and b lie on opposite sides, so the divisors in at_x and
      // at_y are never zero.
      if (ia != ib) out.push_back(cut(a, b));
    }
    p = out;
  };
  auto at_x = [](double x) {
    return [x](point a, point b) {
      const double t = (x - a.first) / (b.first - a.first);
      return point{x, a.second + t * (b.second - a.second)};
    };
  };
  auto at_y = [](double y) {
    return [y](point a, point b) {
      const double t = (y - a.second) / (b.second - a.second);
      return point{a.first + t * (b.first - a.first), y};
    };
  };
  clip([&](point q) { return q.first >= px; }, at_x(px));
  clip([&](point q) { return q.first <= px + 1; }, at_x(px + 1));
  clip([&](point q) { return q.second >= py; }, at_y(py));
  clip([&](point q) { return q.second <= py + 1; }, at_y(py + 1));
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const point a = p[i], b = p[(i + 1) % p.size()];
    s += a.first * b.second - b.first * a.second;
  }
  // The sign of the sum follows the vertex order; without it either winding gives the same area.
  return std::fabs(s) / 2;
}

}  // namespace warp::test
