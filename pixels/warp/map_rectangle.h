#pragma once
// The rectangle mapping driver: checks a request, picks the kernel tables,
// works out the geometry in 16.16, plans the segments of a row and walks
// the destination rows.
#include <cstdint>

#include "line_pipeline.h"
#include "map_image.h"

namespace warp {

// Why a call drew nothing, or that it drew.
enum class map_result : int32_t {
  drawn = 0,
  nothing_to_draw = 1,    // the clipped rectangle is empty
  zero_level = 2,         // the level field gives 0
  refused_format = 3,     // format or alpha pairing the mapping does not serve
  refused_kernels = 4,    // a pairing whose kernels are not in this library
  refused_arguments = 5,  // null pictures, unordered rectangles, period below 1
  refused_range = 6,      // coordinates or scales beyond 16.16 fixed point
};

// The tables a call can pick. A null table stands for kernels this library
// does not have; a call that would need one is refused before it draws.
struct map_kernel_set {
  const map_fetch_table* yuy2_fetch;
  const map_fetch_table* yuy2_premul_fetch;
  const map_fetch_table* w210_fetch;
  const map_fetch_table* w210_premul_fetch;
  const map_fetch_table* rgbq_fetch;
  const map_fetch_table* rgbq_premul_fetch;
  const map_fetch_table* alpha_plane_fetch;
  // Index: 4 × (0 YUY2, 1 W210, 2 RGBQ destination) + 2 × source alpha
  // plane + destination alpha plane.
  const map_output_group* output[12];
};

const map_kernel_set& map_default_kernels();

map_result map_rectangle_with(const map_kernel_set& kernels, map_image* dst, float dx0, float dy0,
                              float dx1, float dy1, const map_image* src, float sx0, float sy0,
                              float sx1, float sy1, map_rectangle_flags flags, int32_t phase,
                              int32_t period);

}  // namespace warp

extern "C" {
// The export, and the same call reporting what it did (map_result).
void map_rectangle(map_image* dst, float dx0, float dy0, float dx1, float dy1, const map_image* src,
                   float sx0, float sy0, float sx1, float sy1, map_rectangle_flags flags,
                   int32_t phase, int32_t period);
int32_t map_rectangle_status(map_image* dst, float dx0, float dy0, float dx1, float dy1,
                             const map_image* src, float sx0, float sy0, float sx1, float sy1,
                             map_rectangle_flags flags, int32_t phase, int32_t period);
}
