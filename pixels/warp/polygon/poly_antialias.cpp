#include "polygon/poly_antialias.h"

namespace warp {

// Placeholder until the coverage routines land: the entry refuses
// anti-aliased calls before the walk (no coverage writers yet).
int32_t map_poly_aa_line(map_polygon_context*, map_polygon_edge**, int32_t, int32_t, int32_t,
                         int64_t&, int64_t) {
  return 0;
}

void map_poly_aa_flush_pending(map_polygon_context*, int32_t) {}

}  // namespace warp
