#pragma once
// The level table and the AVCHD rate table.
#include <cstdint>

#include "avce_param_sets.h"

constexpr int avce_level_count = 16;
extern const avce_level_row avce_level_table[avce_level_count];
// The row of a level_idc (9 for level 1b), null when the engine has none.
const avce_level_row* avce_find_level(int32_t level_idc);

struct avce_avchd_rate {
  int64_t max_bit_rate;
  int64_t cpb_size;
};
avce_avchd_rate avce_avchd_rate_limit(int32_t level_idc);
