#pragma once
// Window loop shared by the coarse searches: raster order, strictly smaller
// SAD wins, so ties keep the first position. Sad(p, cur, pitch) measures
// the trial block at p.
#include <cstdint>

namespace mve_coarse {

template <int SX, int SY, class Sad>
inline uint64_t search(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1,
                       int pitch, Sad sad) {
  int best = 65536;
  uint32_t bx = 0, by = 0;
  for (int y = y0; y <= y1; y += SY) {
    const uint8_t* p = ref + (y - y0) * pitch;
    for (int x = x0; x <= x1; x += SX) {
      int s = sad(p + (x - x0), cur, pitch);
      if (s < best) best = s, bx = uint32_t(x), by = uint32_t(y);
    }
  }
  return uint64_t(bx) | (uint64_t(by) << 32);
}

template <class Sad>
inline int search_cost(const uint8_t* ref, const uint8_t* cur, int x0, int y0, int x1, int y1,
                       int px, int py, int pitch, int32_t out[2], Sad sad) {
  int best_cost = 65536, result = 0, bx = 0, by = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      int s = sad(ref + (y - y0) * pitch + (x - x0), cur, pitch);
      if (s >= best_cost) continue;
      int cost = s + 2 * ((x > px ? x - px : px - x) + (y > py ? y - py : py - y));
      if (cost < best_cost) best_cost = cost, result = s, bx = x, by = y;
    }
  out[0] = bx;
  out[1] = by;
  return result;
}

}  // namespace mve_coarse
