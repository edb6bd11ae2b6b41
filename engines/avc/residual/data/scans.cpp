// The field scans of 4x4 and 8x8 blocks and the scan of the 4:2:2 chroma
// DC block: scan index -> raster index. Field macroblocks hold rows that
// lie twice as far apart, so their scans run down the columns first.
#include "residual/quant_constants.h"

const uint8_t avce_field_scan_4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

const uint8_t avce_field_scan_8x8[64] = {
    0,  8,  16, 1,  9,  24, 32, 17, 2, 25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
    4,  19, 34, 42, 50, 58, 27, 12, 5, 20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
    29, 14, 22, 37, 45, 53, 61, 30, 7, 15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63,
};

const uint8_t avce_chroma_dc_scan_422[8] = {0, 2, 1, 4, 6, 3, 5, 7};
