#pragma once
// The 20 box slots of the YUY2 and RGBQ texel tables (slot 0, the nearest
// texel, has no entry) and how each table's members work out positions.
// The two tables share footprints but not their result rules nor their
// choice of single- or double-precision positions.
#include "polygon/texel_footprint.h"

namespace warp::texel {

// How a member steps the source position along a span.
enum class walk_kind : int32_t {
  pairs,   // single precision, one running set for even and one for odd pixels
  single,  // single precision, one running set
  exact,   // double precision, every pixel afresh from x
};

constexpr result_rule exact_rule(int32_t total) { return {total, 0, 0}; }
constexpr result_rule mul_rule(int32_t total, int32_t shift, int32_t mul) {
  return {total, shift, mul};
}

// Index: slot (0 unused).
constexpr box_slot kYuy2Slots[21] = {
    {0, rows_kind::one, {0, 0, 0}, {0, 0, 0}, false},
    {1, rows_kind::one, exact_rule(16384), exact_rule(16384), false},
    {2, rows_kind::one, exact_rule(32768), exact_rule(32768), false},
    {3, rows_kind::one, mul_rule(49152, 10, 1365), mul_rule(49152, 10, 1365), false},
    {4, rows_kind::one, exact_rule(65536), exact_rule(65536), false},
    {8, rows_kind::one, exact_rule(131072), exact_rule(131072), false},
    {1, rows_kind::half_fine, mul_rule(49152, 10, 1365), mul_rule(49152, 11, 2730), false},
    {2, rows_kind::half_fine, mul_rule(98304, 12, 2730), mul_rule(98304, 12, 2730), false},
    {3, rows_kind::half_fine, mul_rule(147456, 13, 3641), mul_rule(147456, 13, 3641), false},
    {4, rows_kind::half_fine, mul_rule(196608, 13, 2730), mul_rule(196608, 13, 2730), false},
    {8, rows_kind::half, exact_rule(196608), exact_rule(196608), true},
    {1, rows_kind::two, exact_rule(32768), exact_rule(32768), false},
    {2, rows_kind::two, exact_rule(65536), exact_rule(65536), false},
    {3, rows_kind::two, mul_rule(98304, 11, 1365), mul_rule(98304, 11, 1365), false},
    {4, rows_kind::two, exact_rule(131072), exact_rule(131072), false},
    {8, rows_kind::two, exact_rule(262144), exact_rule(262144), true},
    {1, rows_kind::four, exact_rule(65536), exact_rule(65536), false},
    {2, rows_kind::four, exact_rule(131072), exact_rule(131072), true},
    {3, rows_kind::four, exact_rule(196608), exact_rule(196608), false},
    {4, rows_kind::four, exact_rule(262144), exact_rule(262144), true},
    {8, rows_kind::four, exact_rule(524288), exact_rule(524288), true},
};

// Index: slot; slot 0 copies the nearest texel.
constexpr walk_kind kYuy2Walk[21] = {
    walk_kind::pairs, walk_kind::pairs,  walk_kind::pairs,  walk_kind::pairs,  walk_kind::pairs,
    walk_kind::pairs, walk_kind::single, walk_kind::single, walk_kind::single, walk_kind::single,
    walk_kind::exact, walk_kind::pairs,  walk_kind::pairs,  walk_kind::pairs,  walk_kind::pairs,
    walk_kind::exact, walk_kind::pairs,  walk_kind::exact,  walk_kind::exact,  walk_kind::exact,
    walk_kind::exact,
};

constexpr box_slot kRgbqSlots[21] = {
    {0, rows_kind::one, {0, 0, 0}, {0, 0, 0}, false},
    {1, rows_kind::one, exact_rule(16384), exact_rule(16384), false},
    {2, rows_kind::one, exact_rule(32768), exact_rule(32768), false},
    {3, rows_kind::one, mul_rule(49152, 10, 1365), mul_rule(49152, 10, 1365), false},
    {4, rows_kind::one, exact_rule(65536), exact_rule(65536), false},
    {8, rows_kind::one, exact_rule(131072), exact_rule(131072), false},
    {1, rows_kind::half_fine, mul_rule(49152, 10, 1365), mul_rule(49152, 10, 1365), false},
    {2, rows_kind::half, exact_rule(49152), exact_rule(49152), false},
    {3, rows_kind::half, exact_rule(73728), exact_rule(73728), false},
    {4, rows_kind::half, exact_rule(98304), exact_rule(98304), false},
    {8, rows_kind::half, exact_rule(196608), exact_rule(196608), false},
    {1, rows_kind::two, exact_rule(32768), exact_rule(32768), false},
    {2, rows_kind::two, exact_rule(65536), exact_rule(65536), false},
    {3, rows_kind::two, exact_rule(98304), exact_rule(98304), false},
    {4, rows_kind::two, exact_rule(131072), exact_rule(131072), false},
    {8, rows_kind::two, exact_rule(262144), exact_rule(262144), false},
    {1, rows_kind::four, exact_rule(65536), exact_rule(65536), false},
    {2, rows_kind::four, exact_rule(131072), exact_rule(131072), false},
    {3, rows_kind::four, exact_rule(196608), exact_rule(196608), false},
    {4, rows_kind::four, exact_rule(262144), exact_rule(262144), false},
    {8, rows_kind::four, exact_rule(524288), exact_rule(524288), false},
};

constexpr walk_kind kRgbqWalk[21] = {
    walk_kind::exact, walk_kind::single, walk_kind::single, walk_kind::single, walk_kind::single,
    walk_kind::exact, walk_kind::single, walk_kind::exact,  walk_kind::exact,  walk_kind::exact,
    walk_kind::exact, walk_kind::single, walk_kind::exact,  walk_kind::exact,  walk_kind::exact,
    walk_kind::exact, walk_kind::exact,  walk_kind::exact,  walk_kind::exact,  walk_kind::exact,
    walk_kind::exact,
};

// Every total is 128 × width × the row sum.
constexpr bool totals_agree(const box_slot* s) {
  for (int i = 1; i < 21; ++i)
    if (s[i].even.total != 128 * s[i].width * row_sum(s[i].rows) ||
        s[i].odd.total != s[i].even.total)
      return false;
  return true;
}
static_assert(totals_agree(kYuy2Slots) && totals_agree(kRgbqSlots));

}  // namespace warp::texel
