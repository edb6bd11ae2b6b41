#pragma once
// Half-sample prediction of one sample by phase, for the plain members.
// a is the top-left reference sample, b its right, c its lower and d its
// lower-right neighbour.
#include <cstdint>

#include "mve_members.h"

namespace mve_hp {

template <mve_hv_rule Rule>
inline int hv(int a, int b, int c, int d) {
  if constexpr (Rule == mve_hv_rule::exact)
    return (a + b + c + d + 2) >> 2;
  else if constexpr (Rule == mve_hv_rule::nested)
    return (((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1;
  else
    return (((a + c + 1) >> 1) + ((b + d + 1) >> 1) + 1) >> 1;
}

// Prediction sample at column i of a row starting at p (next row at p + stride).
template <mve_hv_rule Rule>
inline int predict(const uint8_t* p, int i, int stride, int phase) {
  switch (phase) {
    case 0:
      return p[i];
    case 1:
      return (p[i] + p[i + 1] + 1) >> 1;
    case 2:
      return (p[i] + p[i + stride] + 1) >> 1;
    default:
      return hv<Rule>(p[i], p[i + 1], p[i + stride], p[i + stride + 1]);
  }
}

inline const uint8_t* origin(const uint8_t* ref, int x, int y, int stride) {
  return ref + (y >> 1) * stride + (x >> 1);
}
inline int phase(int x, int y) { return (x & 1) | ((y & 1) << 1); }

}  // namespace mve_hp
