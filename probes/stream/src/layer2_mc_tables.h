// ISO/IEC 13818-3 tables of the Layer II multichannel extension.
#pragma once

#include <cstdint>

namespace sp {

// Subband group of each subband (12 groups).
extern const uint8_t kMcSubbandGroup[32];
// Predictors per group by configuration (0..5) and dyn_cross_mode (0..15).
extern const uint8_t kMcPredictorCount[6][16];
// Transmitted extension channels (bit 0 T2, bit 1 T3, bit 2 T4) by
// dyn_cross_mode: for 3/2, for 3/1 and 2/2, and for 3/0 and 2/1.
extern const uint8_t kMcDynCross32[16];
extern const uint8_t kMcDynCross31[8];
extern const uint8_t kMcDynCross30[2];
// Phantom centre: 1 where a tc_allocation of the configuration leaves the
// centre channel uncoded above subband 11 (configurations 0..2).
extern const uint8_t kMcPhantomCentre[3][8];

}  // namespace sp
