// The limits of every level the engine codes (the standard's level limits
// table), with the largest picture dimension floor(sqrt(8 * MaxFS)).
#include "setup/levels.h"

const avce_level_row avce_level_table[avce_level_count] = {
    // level, MaxMBPS, MaxFS, MaxDpbMbs, MaxBR, MaxCPB, MaxVmvR, MinCR, dim
    {10, 1485, 99, 396, 64, 175, 64, 2, 28},
    {9, 1485, 99, 396, 128, 350, 64, 2, 28},
    {11, 3000, 396, 900, 192, 500, 128, 2, 56},
    {12, 6000, 396, 2376, 384, 1000, 128, 2, 56},
    {13, 11880, 396, 2376, 768, 2000, 128, 2, 56},
    {20, 11880, 396, 2376, 2000, 2000, 128, 2, 56},
    {21, 19800, 792, 4752, 4000, 4000, 256, 2, 79},
    {22, 20250, 1620, 8100, 4000, 4000, 256, 2, 113},
    {30, 40500, 1620, 8100, 10000, 10000, 256, 2, 113},
    {31, 108000, 3600, 18000, 14000, 14000, 512, 4, 169},
    {32, 216000, 5120, 20480, 20000, 20000, 512, 4, 202},
    {40, 245760, 8192, 32768, 20000, 25000, 512, 4, 256},
    {41, 245760, 8192, 32768, 50000, 62500, 512, 2, 256},
    {42, 522240, 8704, 34816, 50000, 62500, 512, 2, 263},
    {50, 589824, 22080, 110400, 135000, 135000, 512, 2, 420},
    {51, 983040, 36864, 184320, 240000, 240000, 512, 2, 543},
};

const avce_level_row* avce_find_level(int32_t level_idc) {
  for (const avce_level_row& row : avce_level_table)
    if (row.level_idc == level_idc) return &row;
  return nullptr;
}
