/*
 * Turns a path and a source row into table slots, and lists the source rows that edge kernels
 * read. The driver asks for the output slot once a call and for the fetch slot on each row it
 * draws, then fills the clamped row list when that slot is an edge one.
 */
#include "line_pipeline.h"

#include <algorithm>
#include <cstddef>

namespace warp {

void map_output_empty(const map_line_context*, const map_segment*) {}

int map_fetch_row_slot(map_v_path path, int32_t n, int32_t src_row, int32_t h) {
  switch (path) {
    case map_v_path::area:
      return kFetchArea;
    case map_v_path::bilinear:
      if (src_row < 0) return kFetchFirstRow;
      if (src_row >= h - 1) return kFetchLastRow;
      return kFetchBilinear;
    case map_v_path::family7:
      if (src_row >= 3 && src_row <= h - 5) return kFetchFamily7;
      if (src_row < 0) return kFetchFirstRow;
      if (src_row >= h - 1) return kFetchLastRow;
      return kFetchBilinear;
    case map_v_path::filter:
      break;
  }
  if (n <= 1) {
    if (src_row <= -1) return kFetchFirstRow;
    if (src_row >= h - 1) return kFetchLastRow;
    return map_fetch_inside_slot(1);
  }
  // The inside test comes first.
  if (src_row >= n - 1 && src_row <= h - n - 1) return map_fetch_inside_slot(n);
  // The kernel covers rows src_row + 1 - n to src_row + n. At src_row = -n the highest is row 0,
  // so after clamping one row carries all the weight; at h + n - 2 the lowest is h - 1.
  if (src_row <= -n) return kFetchFirstRow;
  if (src_row >= h + n - 2) return kFetchLastRow;
  return map_fetch_edge_slot(n);
}

int map_output_interior_slot(const map_filter_choice& c) {
  switch (c.h_path) {
    case map_h_path::area:
      return kOutputArea;
    case map_h_path::linear:
      return kOutputLinear;
    case map_h_path::family7:
      return kOutputEmpty;
    case map_h_path::filter:
      break;
  }
  return map_output_filter_slot(c.m);
}

void map_fill_edge_rows(map_line_context* ctx, const uint8_t* pixels, int32_t pitch,
                        const uint8_t* alpha, int32_t alpha_pitch, int32_t src_row, int32_t n,
                        int32_t h) {
  for (int32_t k = 1 - n; k <= n; ++k) {
    // With h 10, src_row 8 and n 3, k 1 to 3 all give row 9.
    const int32_t r = std::clamp(src_row + k, 0, h - 1);
    ctx->src_rows[map_row_entry(k)] = pixels + static_cast<ptrdiff_t>(r) * pitch;
    if (alpha)
      ctx->src_alpha_rows[map_row_entry(k)] =
          reinterpret_cast<const uint16_t*>(alpha + static_cast<ptrdiff_t>(r) * alpha_pitch);
  }
}

}  // namespace warp
