// Rate limits of the AVCHD constraint mode by level.
#include "setup/levels.h"

avce_avchd_rate avce_avchd_rate_limit(int32_t level_idc) {
  switch (level_idc) {
    case 41:
      return {40000000, 30000000};
    case 40:
      return {24000000, 30000000};
    case 32:
      return {24000000, 24000000};
    case 31:
      return {16800000, 16800000};
    default:
      return {12000000, 12000000};
  }
}
