/*
 * Constant tables that tell the multichannel parser how subbands are grouped, how many predictors
 * a group has and which extension channels carry data of their own.
 */
#include "layer2_mc_tables.h"

namespace sp {

// Groups widen with frequency: subbands 0 to 7 stand alone, 8 to 11 form two pairs, 12 to 15 are
// group 10 and the rest group 11.
const uint8_t kMcSubbandGroup[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  8,  9,
                                     9,  10, 10, 10, 10, 11, 11, 11, 11, 11, 11,
                                     11, 11, 11, 11, 11, 11, 11, 11, 11, 11};

const uint8_t kMcPredictorCount[6][16] = {
    {6, 4, 4, 4, 2, 2, 2, 0, 2, 2, 2, 0, 0, 0, 0, 0},  // 3/2
    {4, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 3/1
    {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 3/0
    {4, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 2/2
    {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 2/1
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 2/0
};

// Modes the standard does not define transmit every channel.
const uint8_t kMcDynCross32[16] = {7, 3, 5, 6, 1, 2, 4, 0, 3, 5, 3, 1, 1, 2, 1, 7};
const uint8_t kMcDynCross31[8] = {3, 1, 2, 0, 1, 3, 3, 3};
const uint8_t kMcDynCross30[2] = {1, 0};

const uint8_t kMcPhantomCentre[3][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
};

}  // namespace sp
