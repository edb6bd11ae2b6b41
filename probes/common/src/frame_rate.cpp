/*
 * Looks the rate up as an exact fraction, such as 30000/1001 for code 4; row 0 only lets the code
 * serve as index.
 */
#include "probecommon/frame_rate.h"

bool MpegFrameRate(uint32_t code, uint32_t* num, uint32_t* den) {
  static constexpr uint32_t kRates[9][2] = {{0, 0},  {24000, 1001}, {24, 1},
                                            {25, 1}, {30000, 1001}, {30, 1},
                                            {50, 1}, {60000, 1001}, {60, 1}};
  if (code < 1 || code > 8) return false;
  *num = kRates[code][0];
  *den = kRates[code][1];
  return true;
}
