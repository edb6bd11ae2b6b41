// Plain members of the reduced-plane family.
#include "input/input_kernels.h"

void avce_box_row_plain(uint8_t* dst, const uint8_t* s, int32_t p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = (s[2 * i] + s[2 * i + 1] + s[p + 2 * i] + s[p + 2 * i + 1] + 2) >> 2;
    dst[i] = uint8_t(v > 255 ? 255 : v);
  }
}

void avce_window_row_plain(uint16_t* dst, const uint8_t* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t sum = 0;
    for (int32_t k = -8; k < 8; ++k) sum += s[i + k];
    dst[i] = uint16_t(sum);
  }
}

// Sixteen window rows of at most 4080 each stay below 65536, so the running
// sum never wraps once complete; partial steps wrap and come back.
void avce_running_row_plain(uint16_t* acc, const uint16_t* add, const uint16_t* sub, int32_t n) {
  for (int32_t i = 0; i < n; ++i) acc[i] = uint16_t(acc[i] + add[i] - sub[i]);
}

void avce_demean_row_plain(uint8_t* dst, const uint8_t* s, const uint16_t* sums, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = s[i] - (sums[i] >> 8) + 128;
    dst[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}
