#include "dsp/window_tables.h"

#include <cmath>

namespace {

// The zeroth-order modified Bessel function of the first kind, by its
// power series (the terms fall fast for the arguments the windows use).
double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 200; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Sine window of 2n samples: sin(pi / 2n (k + 1/2)).
void sine(float* r, int n) {
  for (int k = 0; k < n; ++k) r[k] = static_cast<float>(std::sin(M_PI / (2.0 * n) * (k + 0.5)));
}

// Kaiser-Bessel-derived window of 2n samples: the square root of the
// running sum of the Kaiser kernel over n + 1 points, normalised by its total.
void kbd(float* r, int n, double alpha) {
  double kernel[1025];
  double total = 0.0;
  for (int p = 0; p <= n; ++p) {
    const double t = (p - n / 2.0) / (n / 2.0);
    kernel[p] = besselI0(M_PI * alpha * std::sqrt(1.0 - t * t));
    total += kernel[p];
  }
  double running = 0.0;
  for (int k = 0; k < n; ++k) {
    running += kernel[k];
    r[k] = static_cast<float>(std::sqrt(running / total));
  }
}

AacWindowTables build() {
  AacWindowTables t;
  sine(t.sineLong, 1024);
  kbd(t.kbdLong, 1024, 4.0);
  sine(t.sineShort, 128);
  kbd(t.kbdShort, 128, 6.0);
  return t;
}

}  // namespace

const AacWindowTables& aacWindowTables() {
  static const AacWindowTables tables = build();
  return tables;
}
