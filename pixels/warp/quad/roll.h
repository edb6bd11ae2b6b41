#pragma once
// Roll: a tiled yuvq picture with its own alpha, moved vertically by a
// fractional number of lines into a YUY2 or W210 destination with an alpha
// plane. For every drawn line one kernel filters the needed source lines
// into the quad line and hands it to the destination's output routine.
#include <cstdint>

#include "line_pipeline.h"
#include "map_image.h"
#include "map_rectangle.h"
#include "plat/cpu.h"

namespace warp {

// The context of a roll kernel: the common one and the output routine that
// every roll kernel calls once it has filled the quad line.
struct roll_line_context {
  map_line_context line;
  map_kernel output;
};

constexpr int kRollSlots = 6;  // 0 copy, h = 1 to 5: filters of 2h lines
struct roll_table {
  map_kernel slot[kRollSlots];
};
const roll_table& roll_kernel_table();         // source already premultiplied
const roll_table& roll_premul_kernel_table();  // straight source

// Output routines: quad entries from the integer part of src_pos on into
// span_width / 2 pixel pairs at column span_col.
void roll_output_yuy2(const map_line_context* c, const map_segment* s);
void roll_output_w210(const map_line_context* c, const map_segment* s);

// The line filters behind the kernels. n source lines rows[0..n) weighted
// taps[0..n) (Q14) into quad entries quad[0..pixels). Straight sources are
// premultiplied per line before the filter.
using roll_filter_fn = void (*)(int16_t* quad, const uint8_t* const* rows, const int16_t* taps,
                                int32_t pixels);
struct roll_filter_routines {
  roll_filter_fn filter[kRollSlots];  // n = 1 (slot 0), else 2 × slot
  roll_filter_fn premul_filter[kRollSlots];
};
void rollFilterInitPlain(roll_filter_routines* t);
void rollFilterInitSse2(roll_filter_routines* t);
void rollFilterInit(plat::CpuLevel level, roll_filter_routines* t);
const roll_filter_routines& rollFilterRoutines();

// Widest destination the quad line serves.
constexpr int32_t kRollMaxWidth = 4090;
constexpr int32_t kRollMaxTiles = 4;

map_result roll_rectangle_with(map_image* dst, const map_image* const* tiles, int32_t count,
                               double position, map_rectangle_flags flags, int32_t phase,
                               int32_t period);

}  // namespace warp

extern "C" {
void roll_rectangle(map_image* dst, const map_image* const* tiles, int32_t count, double position,
                    map_rectangle_flags flags, int32_t phase, int32_t period);
int32_t roll_rectangle_status(map_image* dst, const map_image* const* tiles, int32_t count,
                              double position, map_rectangle_flags flags, int32_t phase,
                              int32_t period);
}
