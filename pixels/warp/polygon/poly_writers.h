#pragma once
// The writers that follow a texel kernel: coverage writers for the
// anti-aliased edges and line writers for the spans, by format and
// compositing case (1 to 11).
#include <cstdint>

#include "polygon/texel_contract.h"

namespace warp {

// The formats 10 and 11 rows.
enum : int32_t {
  MAP_POLY_QUAD_11_TO_11 = 20,
  MAP_POLY_QUAD_11_TO_10_TILE = 21,
  MAP_POLY_QUAD_11_TO_10_OVER = 22,
  MAP_POLY_QUAD_10_TO_10_TILE = 23,
  MAP_POLY_QUAD_10_OVER = 24,
};

// Null where the pair has no such writer.
map_coverage_writer* map_poly_cover_writer(uint8_t format, int32_t which);
map_line_writer* map_poly_line_writer(uint8_t format, int32_t which);

// Sets the destination alpha of the span to 4096.
void map_poly_alpha_fill(const map_line_pair* dst, const map_line_pair* work, int32_t x0,
                         int32_t x1);
// Sets the fourth sample of format-10 pixels of the span to 4096.
void map_poly_fourth_fill(const map_line_pair* dst, const map_line_pair* work, int32_t x0,
                          int32_t x1);

}  // namespace warp
