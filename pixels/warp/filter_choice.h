#pragma once
// Turns the filter family of each axis, the scale and the source kind into
// a resampling path, and on the filter paths into bank row sets and tap
// counts.
#include <cstdint>

#include "filter_bank.h"
#include "map_image.h"

namespace warp {

enum class map_source_kind : int8_t { yuv422, rgbq };  // 4:2:2 pairs pixels (pair = 2)

enum class map_h_path : int8_t { area, linear, filter, family7 };
enum class map_v_path : int8_t { area, bilinear, filter, family7 };

struct map_row_choice {
  map_bank_id bank = kBankNone;
  int32_t width = 0;  // width index w, 16 and up
  bool operator==(const map_row_choice&) const = default;
  map_row_set rows() const { return map_bank(bank).rows(width); }
};

struct map_filter_choice {
  map_h_path h_path = map_h_path::area;
  map_row_choice h_luma, h_chroma;  // chroma unset for RGBQ
  int32_t ml = 0, mc = 0;           // half-widths: a kernel of 2(m + 1) taps
  int32_t m = 0;                    // the interior kernel's half-width
  int32_t h_margin = 0;             // fetch margin in source pixels
  bool h_position_offset = false;   // add 2048 (round to 1/16) to positions
  map_v_path v_path = map_v_path::area;
  map_row_choice v_rows;
  int32_t n = 0;  // the vertical kernel covers 2n source lines
  bool overshoot = false;
};

map_filter_choice map_choose_filters(int32_t h_step, int32_t v_step, map_rectangle_flags flags,
                                     map_source_kind kind);

}  // namespace warp
