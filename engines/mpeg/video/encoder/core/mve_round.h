#pragma once
// Rounding to the nearest integer, halves away from zero, as std::lround,
// without the library call that each macroblock's quantiser would pay.
#include <cmath>

namespace mve {

// Below 2^52 the truncation and the fraction it leaves are exact; larger
// values and NaN take the library's way.
inline long round_half_away(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return std::lround(x);
  const long t = long(x);
  const double f = x - double(t);
  return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}

}  // namespace mve
