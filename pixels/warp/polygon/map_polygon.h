#pragma once
// The polygon mapping entry: checks a call, sets up the field and the
// perspective, picks the texel slot, the kernels and the writers for the
// format pair, and walks the polygon's lines.
#include <cstdint>

#include "map_rectangle.h"
#include "polygon/texel_contract.h"

namespace warp {

// One source kind's texel tables; null: this library lacks them.
struct map_polygon_texels {
  const map_persp_texel_table* persp;
  const map_affine_texel_table* affine;
};

// The tables a call can pick, one field per source kind.
struct map_polygon_kernel_set {
  map_polygon_texels rgbq;
  map_polygon_texels rgbq_alpha;
  map_polygon_texels yuy2;
  map_polygon_texels yuy2_alpha;
  map_polygon_texels w210;
  map_polygon_texels w210_alpha;
  map_polygon_texels word;
  map_polygon_texels quad;       // formats 10 and 11
  map_polygon_texels quad_over;  // format 10 laid over the destination
};

const map_polygon_kernel_set& map_polygon_default_kernels();

// The slot and its footprint as chosen from the polygon's scale.
struct map_polygon_slot_choice {
  map_texel_slot slot;
  int32_t h_class;  // -1 for slot 0
  int32_t v_class;
  double h_offset;  // added to source x
  double v_offset;  // added to source y × factor, the field offset included
  int32_t umax_drop;
  int32_t vmax_drop;
};

// src_width and src_height are those of what the kernels read (the field in
// field mode); classes too wide for them are lowered until the footprint
// fits.
map_polygon_slot_choice map_polygon_choose_slot(const map_polygon_vertex* v, int32_t count,
                                                map_polygon_flags flags, double v_factor,
                                                double field_offset, int32_t src_width,
                                                int32_t src_height);

map_result map_polygon_with(const map_polygon_kernel_set& kernels, map_image* dst,
                            const map_image* src, const map_polygon_vertex* vertices, int32_t count,
                            map_polygon_flags flags, int32_t phase, int32_t period);

}  // namespace warp

extern "C" {
// The export, and the same call reporting what it did (map_result).
void map_polygon(map_image* dst, const map_image* src, const map_polygon_vertex* vertices,
                 int32_t count, map_polygon_flags flags, int32_t phase, int32_t period);
int32_t map_polygon_status(map_image* dst, const map_image* src, const map_polygon_vertex* vertices,
                           int32_t count, map_polygon_flags flags, int32_t phase, int32_t period);
}
