#pragma once
// The output conversion of roll and crawl in double precision: premultiplied
// colour (relative to black and neutral, in 8-bit units) and alpha (0 to 1)
// into destination samples.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quad_pictures.h"

namespace warp_test {

struct Ref {
  double luma, u, v, alpha;  // destination scale; alpha in Q12
  double al;                 // filtered alpha, 0 to 1
};

// Premultiplied colour of channel ch (0 V, 1 U, 2 Y) relative to its offset.
inline double pre(const Yuvq& s, int x, int y, int ch) {
  const uint8_t* p = s.bytes.data() + size_t(s.img.pitch) * y + 4 * x;
  const double o = ch == 2 ? 16 : 128;
  return s.img.alpha_kind == MAP_ALPHA_KIND_STRAIGHT_SOURCE ? (p[ch] - o) * p[3] / 255.0
                                                            : p[ch] - o;
}

// al_even: the alpha of the pair's even column, which un-premultiplies the
// pair's chroma.
inline Ref refOutput(double py, double al, double cu, double cv, double al_even, bool premul,
                     int level, int scale) {
  Ref o{};
  const double L = level / 4096.0, m = 255.0 * scale;
  o.al = al;
  o.alpha = std::min(al * 4096 * L, double(level));
  // An overshooting alpha (above opaque) divides the luma by it and stands
  // for opaque in the chroma; the alpha is then the level. Which side of
  // opaque a pixel is on is decided on the Q12 alpha, as the output does.
  const bool over = std::lround(al * 4096) > 4096;
  const double ac = std::lround(al_even * 4096) > 4096 ? 1.0 : al_even;
  if (premul) {
    o.luma = (over ? std::trunc(py / al * scale) : py * scale) * L + 16 * scale;
    o.u = cu * L * scale + 128 * scale;
    o.v = cv * L * scale + 128 * scale;
  } else {
    // The destination's division truncates towards zero.
    o.luma = std::trunc(py / al * scale) + 16 * scale;
    o.u = std::trunc(cu / ac * scale) + 128 * scale;
    o.v = std::trunc(cv / ac * scale) + 128 * scale;
  }
  o.luma = std::clamp(o.luma, 0.0, m);
  o.u = std::clamp(o.u, 0.0, m);
  o.v = std::clamp(o.v, 0.0, m);
  return o;
}

}  // namespace warp_test
