#pragma once
// A source rectangle mapped projectively onto a destination quad, as
// polygon vertices: the weight w of each vertex is the denominator of the
// destination-to-source map there, so that u w, v w and w vary linearly
// over the destination and the per-pixel quotient is the projective map.
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "polygon/texel_contract.h"

namespace warp::test {

// The map from destination (x, y) to source (u, v): u = (a x + b y + c) /
// (g x + h y + 1), v = (d x + e y + f) / (g x + h y + 1); coefficients a..h.
struct projective_map {
  double k[8];
  double den(double x, double y) const { return k[6] * x + k[7] * y + 1; }
  double u(double x, double y) const { return (k[0] * x + k[1] * y + k[2]) / den(x, y); }
  double v(double x, double y) const { return (k[3] * x + k[4] * y + k[5]) / den(x, y); }
};

// dst: the destination corners of the source's top-left, top-right,
// bottom-right and bottom-left.
inline projective_map projective_of(const std::array<std::pair<double, double>, 4>& dst, double sw,
                                    double sh) {
  const double su[4] = {0, sw, sw, 0}, sv[4] = {0, 0, sh, sh};
  double m[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double x = dst[i].first, y = dst[i].second;
    double* r = m[2 * i];
    r[0] = x, r[1] = y, r[2] = 1, r[6] = -x * su[i], r[7] = -y * su[i], r[8] = su[i];
    r = m[2 * i + 1];
    r[3] = x, r[4] = y, r[5] = 1, r[6] = -x * sv[i], r[7] = -y * sv[i], r[8] = sv[i];
  }
  for (int c = 0; c < 8; ++c) {
    int p = c;
    for (int r = c + 1; r < 8; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    for (int j = 0; j < 9; ++j) std::swap(m[c][j], m[p][j]);
    for (int r = 0; r < 8; ++r)
      if (r != c) {
        const double f = m[r][c] / m[c][c];
        for (int j = c; j < 9; ++j) m[r][j] -= f * m[c][j];
      }
  }
  projective_map out;
  for (int i = 0; i < 8; ++i) out.k[i] = m[i][8] / m[i][i];
  return out;
}

inline std::vector<map_polygon_vertex> projective_quad(
    const std::array<std::pair<double, double>, 4>& dst, double sw, double sh) {
  const projective_map g = projective_of(dst, sw, sh);
  const double su[4] = {0, sw, sw, 0}, sv[4] = {0, 0, sh, sh};
  std::vector<map_polygon_vertex> q;
  const double w0 = g.den(dst[0].first, dst[0].second);
  for (int i = 0; i < 4; ++i)
    q.push_back({float(su[i]), float(sv[i]), float(g.den(dst[i].first, dst[i].second) / w0),
                 float(dst[i].first), float(dst[i].second)});
  return q;
}

}  // namespace warp::test
