#pragma once
// Anti-aliased polygon edges: three sub-lines a destination line, edge
// pixels drawn with their covered share of the pixel.
#include <cstdint>

#include "polygon/scan_convert.h"

namespace warp {

// One sub-line y of the walk with its countdown. Returns how many further
// sub-lines it has drawn already (2 when it drew the whole line at once);
// sets the countdown to the period when it drew.
int32_t map_poly_aa_line(map_polygon_context* ctx, map_polygon_edge** active, int32_t n, int32_t y,
                         int32_t band_end, int64_t& countdown, int64_t period);

// The active list ran empty in the middle of a line: draws what has been
// gathered for the line above sub-line y.
void map_poly_aa_flush_pending(map_polygon_context* ctx, int32_t y);

}  // namespace warp
