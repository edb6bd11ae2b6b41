#pragma once
// The output-kernel contract of the rectangle mapping, as the YUY2 output
// groups see it. The kernels receive the driver's map_line_context and
// map_segment (line_pipeline.h); the names they are described by elsewhere
// map onto those records as follows.
//
//   map_kernel_context      map_line_context
//   step                    h_step
//   line_cover              line_coverage
//   clamp                   overshoot
//   additive                accumulate
//   color_line              colour_line
//   src_phase               v_phase
//   src_rows[7]             src_rows[map_row_entry(0)]
//   luma_row, chroma_row    h_coef_luma, h_coef_chroma
//   v_row                   v_coef
//   area_row_weight         area_full
//   area_first_weight       area_first
//   area_rows               area_middle
//   area_last_weight        area_last
//
//   map_segment (kernel)    map_segment (driver)
//   left_dst_pos            left_x       (the same for right_)
//   left_first_cover        left_first
//   left_pixel              left_col
//   left_cover              left_width
//   main_src_pos            src_pos
//   main_dst_pos            span_x
//   main_first_cover        span_first
//   main_pixel              span_col
//   main_cover              span_width
//
// Slots of every output group: 0 left edge span, 1 right edge span, 2 area,
// 3 linear, 4 + k a filter of 2(k + 1) taps, 12 empty.
#include "line_pipeline.h"

namespace warp {

// YUY2 destination and source, neither with an alpha plane.
const map_output_group& yuy2_output_group();
// A source with an alpha plane, its colour premultiplied about black, over
// a YUY2 destination without one.
const map_output_group& yuy2_output_group_src_alpha();
// An opaque source into a YUY2 destination with an alpha plane (signed
// elements), straight or premultiplied, blended or accumulated.
const map_output_group& yuy2_output_group_dst_alpha();
// A source with an alpha plane into a YUY2 destination with one (unsigned
// elements): the composition the conversions use when both carry alpha.
const map_output_group& yuy2_output_group_src_dst_alpha();

}  // namespace warp
