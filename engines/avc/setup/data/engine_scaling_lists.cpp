// The engine's own scaling lists (scaling mode 3), raster order: a gentle
// rise towards the high frequencies, a little steeper for inter blocks.
#include "setup/scaling_lists.h"

const uint8_t avce_engine_4x4_intra[16] = {
    10, 13, 15, 16, 13, 15, 16, 17, 15, 16, 17, 19, 16, 17, 19, 21,
};

const uint8_t avce_engine_4x4_inter[16] = {
    12, 15, 17, 18, 15, 17, 18, 19, 17, 18, 19, 21, 18, 19, 21, 22,
};

const uint8_t avce_engine_8x8_intra[64] = {
    10, 12, 13, 14, 15, 15, 16, 16, 12, 13, 14, 15, 15, 16, 16, 17, 13, 14, 15, 15, 16, 16,
    17, 18, 14, 15, 15, 16, 16, 17, 18, 18, 15, 15, 16, 16, 17, 18, 18, 19, 15, 16, 16, 17,
    18, 18, 19, 19, 16, 16, 17, 18, 18, 19, 19, 20, 16, 17, 18, 18, 19, 19, 20, 21,
};

const uint8_t avce_engine_8x8_inter[64] = {
    12, 14, 15, 16, 17, 17, 18, 18, 14, 15, 16, 17, 17, 18, 18, 19, 15, 16, 17, 17, 18, 18,
    19, 20, 16, 17, 17, 18, 18, 19, 20, 20, 17, 17, 18, 18, 19, 20, 20, 21, 17, 18, 18, 19,
    20, 20, 21, 21, 18, 18, 19, 20, 20, 21, 21, 22, 18, 19, 20, 20, 21, 21, 22, 22,
};
