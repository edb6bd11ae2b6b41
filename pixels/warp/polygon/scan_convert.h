#pragma once
// Scan conversion of the polygon mapping: the edge table, the line walk
// under the phase/period rule and the two span set-ups that hand every span
// to a texel kernel.
#include <cstdint>

#include "polygon/texel_contract.h"

extern "C" {
struct map_polygon_edge {
  map_polygon_edge* next;
  int32_t first_line;  // first line (sub-line with anti-aliasing), at least 0
  int32_t end_line;    // line after the last, at most the destination height
  int32_t top;         // vertex index at the upper end
  int32_t bottom;
  double x_step;  // destination x per line
  double x;       // destination x at the centre of the current line
  double u_step;  // source values are base + step × line coordinate
  double u_base;
  double v_step;
  double v_base;
  double w_step;  // 0 for an affine mapping
  double w_base;  // 1 for an affine mapping
};
}

namespace warp {

enum : int32_t { MAP_POLY_MAX_EDGES = 30, MAP_POLY_TABLE_END = 100000000 };

// Position to line or pixel index: the first index whose centre lies at or
// beyond y, to 1/scale of a line (scale 4096, or 12288 for sub-lines).
// Values beyond 32 bits are held at a bound far outside any picture.
inline int32_t map_poly_line_index(double y, double scale = 4096.0) {
  double t = y * scale;
  if (!(t > -1073741824.0)) t = -1073741824.0;  // also NaN
  if (t > 1073741824.0) t = 1073741824.0;
  return (static_cast<int32_t>(t) + 2047) >> 12;
}

// The vertices as the edges see them: source positions moved by the
// footprint offsets, the field factor, the line scale.
struct map_poly_geometry {
  const map_polygon_vertex* vertices;
  int32_t count;
  double h_offset;
  double v_factor;
  double v_offset;
  bool antialias;
  bool perspective;
  int32_t dst_height;  // in sub-lines with anti-aliasing
};

struct map_poly_edge_table {
  map_polygon_edge edges[MAP_POLY_MAX_EDGES];
  map_polygon_edge end;  // sentinel
  map_polygon_edge* head;
  int32_t accepted;  // edges not skipped, those that cancelled included
};

// Builds the table in vertex order; count must be 1 to 30.
void map_poly_build_edges(const map_poly_geometry& g, map_poly_edge_table& table);

// The two members of the span set-up.
void map_span_setup_buffered(map_polygon_context* ctx, const map_line_pair* dst,
                             const map_polygon_edge* left, const map_polygon_edge* right, double y,
                             double lx, double rx, int32_t x0, int32_t x1);
void map_span_setup_direct(map_polygon_context* ctx, const map_line_pair* dst,
                           const map_polygon_edge* left, const map_polygon_edge* right, double y,
                           double lx, double rx, int32_t x0, int32_t x1);

// The span set-up's source values, then the buffered texel kernel into
// the intermediate lines, with no writer.
void map_poly_texel_fill(map_polygon_context* ctx, double y, double lx, double rx,
                         const map_polygon_edge* left, const map_polygon_edge* right, int32_t x0,
                         int32_t x1);

// Destination pixel row y and alpha row y.
map_line_pair map_poly_dst_line(const map_polygon_context* ctx, int32_t y);

// Walks the lines of the table; with anti-aliasing the drawing goes to the
// edge coverage routines. phase and period as the caller gave them.
void map_poly_walk_lines(map_polygon_context* ctx, map_poly_edge_table& table, bool antialias,
                         int64_t phase, int64_t period);

}  // namespace warp
