#pragma once
// The records every routine of the polygon mapping shares: the vertices a
// caller passes, the per-call context, the two records a texel kernel sees,
// the kernel and writer signatures and the layout of a texel table.
#include <cstddef>
#include <cstdint>

#include "map_image.h"

extern "C" {

// One polygon vertex as callers pass it: the source point, its perspective
// weight and the destination point. The array is the export's argument, so
// its layout is fixed.
struct map_polygon_vertex {
  float src_x;  // source texels, texel i covers [i, i + 1)
  float src_y;  // source lines of the whole frame, also when a field is read
  float w;      // all equal: affine mapping
  float dst_x;  // destination pixels, centre x + 0.5
  float dst_y;  // destination lines
};
static_assert(sizeof(map_polygon_vertex) == 20, "five floats, packed");
static_assert(offsetof(map_polygon_vertex, dst_y) == 16);

// Bits of the flag byte; the upper bits of the argument are ignored.
enum : uint32_t {
  MAP_POLY_POINT_SAMPLE = 0x01,   // slot 0, no scale analysis
  MAP_POLY_ANTIALIAS = 0x02,      // three sub-lines a line, edge coverage
  MAP_POLY_SRC_TOP_FIELD = 0x04,  // wins over the bottom bit
  MAP_POLY_SRC_BOTTOM_FIELD = 0x08,
  MAP_POLY_TILE = 0x10,  // edge coverage adds into the destination alpha
};
typedef uint32_t map_polygon_flags;

// Where a texel kernel writes: pixel x of the pixel line at pixels + x ×
// bytes per pixel (x absolute, not relative to the span), its alpha at
// alpha[x].
struct map_line_pair {
  uint8_t* pixels;
  uint16_t* alpha;
};

// What a texel kernel reads: texel (i, j) at pixels + j × pitch + i × bytes
// per texel; alpha texel (i, j) at alpha + j × alpha_pitch bytes + 2 i. In
// field mode the pitches are doubled and the bottom field starts one row
// down.
struct map_texel_source {
  const uint8_t* pixels;
  int32_t pitch;
  const uint16_t* alpha;
  int32_t alpha_pitch;
};

// A texel kernel writes one filtered texel for each pixel x0..x1-1 of a
// span. Positions are 16.16 source texels carried as floats, clamped to
// [0, umax] × [0, vmax] and truncated toward zero. Affine: u = u_org + x du.
// Perspective: u = (u_org + x du) / (w_org + x dw), v likewise.
typedef void map_affine_texel_kernel(const map_line_pair* lines, int32_t x0, int32_t x1,
                                     const map_texel_source* src, float umax, float vmax, float du,
                                     float dv, float u_org, float v_org);
typedef void map_persp_texel_kernel(const map_line_pair* lines, int32_t x0, int32_t x1,
                                    const map_texel_source* src, float umax, float vmax, float du,
                                    float dv, float u_org, float v_org, float dw, float w_org);

// Filter footprints: slot 0 is the nearest texel; slot 1 + 5 v + h a box of
// width 1, 2, 3, 4, 8 (h) and height 1, 1.5, 2, 4 (v) whose left and top
// edges are the position handed to the kernel.
enum : int32_t {
  MAP_TEXEL_SLOT_NEAREST = 0,
  MAP_TEXEL_SLOT_COUNT = 21,
};
typedef int32_t map_texel_slot;

// A table holds the 21 kernels in slot order, then a null entry.
struct map_affine_texel_table {
  map_affine_texel_kernel* slot[MAP_TEXEL_SLOT_COUNT + 1];
};
struct map_persp_texel_table {
  map_persp_texel_kernel* slot[MAP_TEXEL_SLOT_COUNT + 1];
};

// Coverage values: unsigned 16-bit, 4096 = the whole pixel.
enum : int32_t { MAP_POLY_LINE_CAPACITY = 8192, MAP_POLY_QUAD_LINE_CAPACITY = 4096 };
struct map_cover_line {
  uint16_t value[MAP_POLY_LINE_CAPACITY];
};

// Combines pixels x0..x1-1 of the intermediate lines into the destination
// line by their coverage.
typedef void map_coverage_writer(const map_line_pair* dst, const map_line_pair* work,
                                 const uint16_t* cover, int32_t x0, int32_t x1);
// The same without coverage, or the fill of the destination alpha.
typedef void map_line_writer(const map_line_pair* dst, const map_line_pair* work, int32_t x0,
                             int32_t x1);

struct map_polygon_edge;
struct map_polygon_context;

typedef void map_span_setup(map_polygon_context* ctx, const map_line_pair* dst,
                            const map_polygon_edge* left, const map_polygon_edge* right, double y,
                            double lx, double rx, int32_t x0, int32_t x1);

// The per-call record; it lives on map_polygon's stack for one call.
struct map_polygon_context {
  int32_t perspective;  // the vertex w values differ
  map_persp_texel_kernel* persp_texels_buf;
  map_affine_texel_kernel* affine_texels_buf;
  map_persp_texel_kernel* persp_texels_dst;
  map_affine_texel_kernel* affine_texels_dst;
  map_coverage_writer* cover_writer;
  map_line_writer* line_writer;  // may be null
  map_span_setup* span_setup;
  map_texel_source src;
  float umax;
  float vmax;
  int32_t dst_width;
  int32_t dst_height;  // sub-lines with anti-aliased edges
  uint8_t* dst_pixels;
  int32_t dst_pitch;
  uint16_t* dst_alpha;
  int32_t dst_alpha_pitch;
  map_line_pair work;  // the intermediate lines below
  int32_t flushed;     // no partly accumulated anti-aliased line pending
  const map_polygon_edge* aa_left;
  double aa_left_x;
  const map_polygon_edge* aa_right;
  double aa_right_x;
  int32_t aa_x_min;
  int32_t aa_x_max;
  map_cover_line cover;
  alignas(16) uint8_t work_pixels[32768];  // 8192 pixels of 4 bytes, 4096 of 8
  alignas(16) uint16_t work_alpha[MAP_POLY_LINE_CAPACITY];
};
}
