#pragma once
// The scale from order-count distances that temporal direct vectors and
// implicit bi-prediction weights share, with the decoder's clipping and its
// integer division toward zero.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

// tb = POC(current) - POC(list-0 reference), td = POC(list-1 reference) -
// POC(list-0 reference), both before clipping; td must not clip to 0.
inline int32_t avce_dist_scale_factor(int32_t tb, int32_t td) {
  tb = std::clamp(tb, -128, 127);
  td = std::clamp(td, -128, 127);
  const int32_t tx = (16384 + std::abs(td / 2)) / td;
  return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}
inline bool avce_dist_scale_defined(int32_t td) { return std::clamp(td, -128, 127) != 0; }
