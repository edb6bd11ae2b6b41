#pragma once
// The contract between the rectangle mapping driver and its kernels: the
// two records every kernel receives, the line buffer that joins the fetch
// and the output side, the two kinds of kernel table with the role of every
// slot, and the rules by which the driver picks a slot.
#include <cstdint>

#include "filter_choice.h"

namespace warp {

// One per call, built and updated by the driver; kernels only read it.
struct map_line_context {
  uint8_t* dst_line;
  uint16_t* dst_alpha_line;
  int32_t h_step;         // 16.16; area path: destination width of one source pixel
  int32_t line_coverage;  // Q14
  uint8_t overshoot;
  uint8_t accumulate;
  uint8_t src_alpha_kind;
  uint8_t dst_alpha_kind;
  int16_t* colour_line;  // 16-byte aligned
  int16_t* alpha_line;
  int32_t src_row;
  int32_t v_phase;  // bilinear: 16-bit fraction; filter and family 7: phase 0..15
  int32_t src_pitch;
  const uint8_t* src_rows[16];  // entry k (-7..8) at index k + 7
  const int16_t* h_coef_luma;   // 16 phases of 16 taps
  const int16_t* h_coef_chroma;
  const int16_t* v_coef;
  int32_t src_alpha_pitch;
  const uint16_t* src_alpha_rows[16];
  int32_t level;  // Q12, 4 to 8188
  int32_t area_full;
  int32_t area_first;
  int32_t area_middle;
  int32_t area_last;
};

// Index of the row entry for line offset k (-7 to 8).
constexpr int map_row_entry(int k) { return k + 7; }

// One run of destination columns, planned once per call.
struct map_segment {
  int32_t src_first;
  int32_t src_end;
  int32_t pad_left;
  int32_t last_index;
  int32_t pad_right;
  int32_t left_x, left_first, left_col, left_width;
  int32_t right_x, right_first, right_col, right_width;
  int32_t src_pos;
  int32_t span_x, span_first, span_col, span_width;
};

constexpr int kMapMaxSegments = 16;

// Walks the columns of a span: column x >> 16 with coverage `first`, then
// whole columns (0x10000), the last with what is left of the width. The
// driver guarantees 0 < first <= width, so the count reaches exactly 0.
struct map_span_walk {
  int32_t col;
  int32_t coverage;  // 16.16 coverage of column col
  int32_t left;      // width not yet handed out, after this column

  map_span_walk(int32_t span_col, int32_t first, int32_t width)
      : col(span_col), coverage(first), left(width - first) {}
  bool next() {
    if (left <= 0) return false;
    ++col;
    coverage = left < 0x10000 ? left : 0x10000;
    left -= coverage;
    return true;
  }
};

// 32 KB of signed 16-bit samples: an 8-bit sample is stored times 32, a
// 10-bit one times 8, alpha in Q14.
constexpr int kMapLineSamples = 16384;
struct alignas(16) map_line_buffer {
  int16_t samples[kMapLineSamples];
};
static_assert(sizeof(map_line_buffer) == 32768);

using map_kernel = void (*)(const map_line_context*, const map_segment*);

// Fetch slots (n: half the number of source rows a filter combines).
enum : int {
  kFetchLeftPad = 0,
  kFetchRightPad = 1,
  kFetchFirstRow = 2,
  kFetchLastRow = 3,  // the same kernel as kFetchFirstRow in every table
  kFetchArea = 4,
  kFetchBilinear = 5,
  kFetchFamily7 = 22,  // only in the YUY2 and RGBQ colour tables
  kFetchSlots = 23,
};
constexpr int map_fetch_inside_slot(int n) { return 5 + n; }
constexpr int map_fetch_edge_slot(int n) { return 13 + n; }

struct map_fetch_table {
  map_kernel slot[kFetchSlots];  // tables of 22 slots leave the last empty
};

// Output slots.
enum : int {
  kOutputLeftEdge = 0,
  kOutputRightEdge = 1,
  kOutputArea = 2,
  kOutputLinear = 3,
  kOutputEmpty = 12,
  kOutputSlots = 13,
};
constexpr int map_output_filter_slot(int m) { return 4 + m; }

struct map_output_group {
  map_kernel slot[kOutputSlots];
};

// Slot 12 of every output group: draws nothing.
void map_output_empty(const map_line_context*, const map_segment*);

// The row kernel for a drawn row; h is the source height in rows of the
// (possibly halved) field. n is the chosen half-width on the filter path.
int map_fetch_row_slot(map_v_path path, int32_t n, int32_t src_row, int32_t h);

// The interior output kernel, fixed for the call.
int map_output_interior_slot(const map_filter_choice& choice);

// For the edge kernels: entry k from 1 - n to n of rows (and of alpha_rows
// when it is not null) set to row src_row + k clamped to 0 and h - 1.
void map_fill_edge_rows(map_line_context* ctx, const uint8_t* pixels, int32_t pitch,
                        const uint8_t* alpha, int32_t alpha_pitch, int32_t src_row, int32_t n,
                        int32_t h);

}  // namespace warp
