#pragma once
// Mapping one rectangle out of several tiled source pictures: each tile is
// placed in a virtual source plane by its x and y, and every tile's share
// of the source rectangle is mapped on its own with the tile's coordinates.
#include <cstdint>

#include "map_rectangle.h"

namespace warp {

// Refuses null pictures, non-finite or unordered rectangles before anything
// is drawn; otherwise reports the first refusal among the pieces (the other
// pieces are still drawn), else drawn when a piece was drawn, else
// nothing_to_draw.
map_result multisrc_map_rectangle_with(const map_kernel_set& kernels, map_image* dst, double dx0,
                                       double dy0, double dx1, double dy1,
                                       const map_image* const* tiles, int32_t count, double sx0,
                                       double sy0, double sx1, double sy1,
                                       map_rectangle_flags flags, int32_t phase, int32_t period);

}  // namespace warp

extern "C" {
void multisrc_map_rectangle(map_image* dst, double dx0, double dy0, double dx1, double dy1,
                            const map_image* const* tiles, int32_t count, double sx0, double sy0,
                            double sx1, double sy1, map_rectangle_flags flags, int32_t phase,
                            int32_t period);
int32_t multisrc_map_rectangle_status(map_image* dst, double dx0, double dy0, double dx1,
                                      double dy1, const map_image* const* tiles, int32_t count,
                                      double sx0, double sy0, double sx1, double sy1,
                                      map_rectangle_flags flags, int32_t phase, int32_t period);
}
