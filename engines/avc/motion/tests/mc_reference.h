#pragma once
// H.264's inter sample interpolation written from its equations on a plain
// plane without a border: every integer position is clamped into the
// picture before it is read, as a decoder does.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace avce_mc_test {

struct Plane {
  int32_t width, height;
  std::vector<uint8_t> s;
  int32_t at(int32_t x, int32_t y) const {
    return s[size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
  }
};

inline int32_t clip1(int32_t v) { return std::clamp(v, 0, 255); }
inline int32_t tap6(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j) {
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// The luma sample at quarter-sample position (xq, yq).
inline int32_t luma_at(const Plane& p, int32_t xq, int32_t yq) {
  const int32_t xi = xq >> 2, yi = yq >> 2, xf = xq & 3, yf = yq & 3;
  auto G = [&](int32_t dx, int32_t dy) { return p.at(xi + dx, yi + dy); };
  // Unrounded horizontal half sample right of (xi + dx, yi + dy), and vertical below.
  auto b1 = [&](int32_t dx, int32_t dy) {
    return tap6(G(dx - 2, dy), G(dx - 1, dy), G(dx, dy), G(dx + 1, dy), G(dx + 2, dy),
                G(dx + 3, dy));
  };
  auto h1 = [&](int32_t dx, int32_t dy) {
    return tap6(G(dx, dy - 2), G(dx, dy - 1), G(dx, dy), G(dx, dy + 1), G(dx, dy + 2),
                G(dx, dy + 3));
  };
  const int32_t b = clip1((b1(0, 0) + 16) >> 5), h = clip1((h1(0, 0) + 16) >> 5);
  const int32_t s = clip1((b1(0, 1) + 16) >> 5), m = clip1((h1(1, 0) + 16) >> 5);
  const int32_t j1 = tap6(b1(0, -2), b1(0, -1), b1(0, 0), b1(0, 1), b1(0, 2), b1(0, 3));
  const int32_t j = clip1((j1 + 512) >> 10);
  const int32_t g0 = G(0, 0), g1 = G(1, 0), g2 = G(0, 1);
  auto avg = [](int32_t u, int32_t v) { return (u + v + 1) >> 1; };
  switch (4 * xf + yf) {
    case 0:
      return g0;
    case 1:
      return avg(g0, h);  // d
    case 2:
      return h;
    case 3:
      return avg(g2, h);  // n
    case 4:
      return avg(g0, b);  // a
    case 5:
      return avg(b, h);  // e
    case 6:
      return avg(h, j);  // i
    case 7:
      return avg(h, s);  // p
    case 8:
      return b;
    case 9:
      return avg(b, j);  // f
    case 10:
      return j;
    case 11:
      return avg(j, s);  // q
    case 12:
      return avg(g1, b);  // c
    case 13:
      return avg(b, m);  // g
    case 14:
      return avg(j, m);  // k
    default:
      return avg(m, s);  // r
  }
}

// The chroma sample (xc, yc) of a block with chroma vector (mvx, mvy),
// 4:2:0 (eighth samples on both axes), 4:2:2 (eighths horizontally,
// quarters vertically) or 4:4:4 by the same bilinear rule in quarters.
inline int32_t chroma_at(const Plane& p, int32_t format, int32_t xc, int32_t yc, int32_t mvx,
                         int32_t mvy) {
  int32_t xi, yi, xf, yf;
  if (format == 3) {
    xi = xc + (mvx >> 2), xf = (mvx & 3) << 1;
  } else {
    xi = xc + (mvx >> 3), xf = mvx & 7;
  }
  if (format == 1) {
    yi = yc + (mvy >> 3), yf = mvy & 7;
  } else {
    yi = yc + (mvy >> 2), yf = (mvy & 3) << 1;
  }
  return ((8 - xf) * (8 - yf) * p.at(xi, yi) + xf * (8 - yf) * p.at(xi + 1, yi) +
          (8 - xf) * yf * p.at(xi, yi + 1) + xf * yf * p.at(xi + 1, yi + 1) + 32) >>
         6;
}

}  // namespace avce_mc_test
