#pragma once
// Conversions of the rate arithmetic to integers: toward zero, with values
// beyond the range (and a NaN) held at a bound instead of undefined.
#include <cmath>
#include <cstdint>

// Bits and buffer levels stay far inside 64 bits, so sums of a few of them
// cannot overflow either.
constexpr double avce_rc_bits_bound = 4.0e18;

inline int64_t rc_trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= avce_rc_bits_bound) return int64_t(avce_rc_bits_bound);
  if (v <= -avce_rc_bits_bound) return -int64_t(avce_rc_bits_bound);
  return int64_t(v);
}

inline int32_t rc_trunc32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// A divisor of model sums and rates that is never 0 or negative.
inline double rc_positive(double v) { return std::isfinite(v) && v > 1e-9 ? v : 1e-9; }
