/*
 * Looks up frame header rates in constant tables, with range checks that turn bad indices into 0.
 */
#include "mpa_header_tables.h"

#include <cstdint>

namespace {

// kbit/s by [id][layer - 1][index] (ISO/IEC 11172-3 and 13818-3).
constexpr int16_t kBitrates[2][3][16] = {
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
};

// The zero in column 3 answers index 3 without a separate test.
constexpr int32_t kRates[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

}  // namespace

// Any nonzero id selects the second half. Layers count from 1, so id 1, layer 2, index 10 reads
// [1][1][10], which is 192.
int mpa_bitrate_kbps(int id, int layer, int index) {
  if (layer < 1 || layer > 3 || index < 0 || index > 15) return 0;
  return kBitrates[id ? 1 : 0][layer - 1][index];
}

int mpa_sampling_rate(int id, int index) {
  return index < 0 || index > 3 ? 0 : kRates[id ? 1 : 0][index];
}
