#pragma once
// A double-precision model of the one-texel box: the bilinear value at a
// source position, texel centres at whole-plus-half positions, positions
// held inside the texels the box may read as the kernels hold them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace warp::test {

struct sample_plane {
  const uint8_t* base;
  int32_t pitch, step;    // bytes between rows and between texels
  int32_t width, height;  // texels
  int32_t at(int32_t i, int32_t j) const { return base[j * pitch + i * step]; }
};

// The value at (u, v), and how far the box's 1/128 weights may move it from
// that: a fraction off by up to 1/128 along each axis, times the largest
// step between the texels it weighs. The kernels keep the box's top-left
// corner within (width - 1) - 120/65536 and (height - 1) - 120/65536.
inline std::pair<double, double> bilinear(const sample_plane& t, double u, double v) {
  const double p_top = t.width > 1 ? t.width - 1 - 120.0 / 65536 : 0.0;
  const double q_top = t.height > 1 ? t.height - 1 - 120.0 / 65536 : 0.0;
  const double p = std::clamp(u - 0.5, 0.0, p_top), q = std::clamp(v - 0.5, 0.0, q_top);
  const int32_t i = int32_t(std::floor(p)), j = int32_t(std::floor(q));
  const int32_t i1 = std::min(i + 1, t.width - 1), j1 = std::min(j + 1, t.height - 1);
  const double fx = p - i, fy = q - j;
  const double t00 = t.at(i, j), t10 = t.at(i1, j), t01 = t.at(i, j1), t11 = t.at(i1, j1);
  const double value = (1 - fy) * ((1 - fx) * t00 + fx * t10) + fy * ((1 - fx) * t01 + fx * t11);
  const double dx = std::max(std::fabs(t10 - t00), std::fabs(t11 - t01));
  const double dy = std::max(std::fabs(t01 - t00), std::fabs(t11 - t10));
  return {value, (dx + dy) / 128.0};
}

}  // namespace warp::test
