#include "polygon/poly_writers.h"

namespace warp {

void map_poly_alpha_fill(const map_line_pair* dst, const map_line_pair*, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) dst->alpha[x] = 4096;
}

void map_poly_fourth_fill(const map_line_pair* dst, const map_line_pair*, int32_t x0, int32_t x1) {
  int16_t* p = reinterpret_cast<int16_t*>(dst->pixels);
  for (int32_t x = x0; x < x1; ++x) p[4 * x + 3] = 4096;
}

map_coverage_writer* map_poly_cover_writer(uint8_t, int32_t) { return nullptr; }
map_line_writer* map_poly_line_writer(uint8_t, int32_t) { return nullptr; }

}  // namespace warp
