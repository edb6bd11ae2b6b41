// Plain members of the analysis family.
#include <cstdlib>

#include "input/input_kernels.h"

namespace {

// Horizontal differences of one 8-sample half row (seven pairs) plus the
// vertical differences from row a to row b over the same eight columns.
uint32_t half_row(const uint8_t* a, const uint8_t* b, bool with_vertical) {
  uint32_t s = 0;
  for (int x = 1; x < 8; ++x) s += uint32_t(std::abs(a[x] - a[x - 1]));
  if (with_vertical)
    for (int x = 0; x < 8; ++x) s += uint32_t(std::abs(a[x] - b[x]));
  return s;
}

}  // namespace

void avce_mb_activity_plain(uint16_t out[8], const uint8_t* block, int32_t pitch) {
  for (int half = 0; half < 2; ++half) {
    const uint8_t* b = block + 8 * half;
    uint32_t w[4] = {0, 0, 0, 0};
    for (int r = 0; r < 16; ++r) {
      const uint8_t* row = b + r * pitch;
      w[r / 8] += half_row(row, row + pitch, r % 8 != 7);
      w[2 + (r & 1)] += half_row(row, row + 2 * pitch, r < 14);
    }
    for (int k = 0; k < 4; ++k) out[4 * half + k] = uint16_t(w[k]);
  }
}

uint32_t avce_sad_block_plain(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp,
                              int32_t width, int32_t rows) {
  uint32_t s = 0;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) s += uint32_t(std::abs(a[y * ap + x] - b[y * bp + x]));
  return s;
}
