#pragma once
// The 3x3 window searches' comparison orders, which decide ties and so
// every member must share: e[3 * y + x] is the error at (x0 + x, y0 + y).
#include <cstdint>

namespace mve_nine {

// The centre, then round it: left, top-left, top, top-right, right,
// bottom-right, bottom, bottom-left.
constexpr int kCentreFirst[9][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 0},
                                    {2, 1}, {2, 2}, {1, 2}, {0, 2}};

// The least of the nine, centre first; ties keep the earlier position.
inline int least_centre_first(const int e[9], int x0, int y0, int32_t pos[2]) {
  int best = 65536, bx = 0, by = 0;
  for (const auto& o : kCentreFirst) {
    const int s = e[3 * o[1] + o[0]];
    if (s < best) best = s, bx = x0 + o[0], by = y0 + o[1];
  }
  pos[0] = bx;
  pos[1] = by;
  return best;
}

// The centre is already measured (best, at pos): its eight neighbours in
// raster order replace it only when strictly better.
inline int least_of_neighbours(const int e[9], int x0, int y0, int32_t pos[2], int best) {
  int bx = pos[0], by = pos[1];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && j == 1) continue;
      const int s = e[3 * j + i];
      if (s < best) best = s, bx = x0 + i, by = y0 + j;
    }
  pos[0] = bx;
  pos[1] = by;
  return best;
}

}  // namespace mve_nine
