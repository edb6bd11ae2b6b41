/*
 * Turns a frame-rate fraction into its code and a group length: about half a second for rates up
 * to 30, about a quarter second at 50 and 60.
 */
#include "settings/frame_rate_code.h"

namespace mp2 {

RateAndGop FrameRateCodeOf(int32_t numerator, int32_t denominator) {
  if (denominator == 1001) {
    switch (numerator) {
      case 24000:
        return {1, 12};
      case 30000:
        return {4, 15};
      case 60000:
        return {7, 15};
      default:
        return {4, 15};
    }
  }
  switch (numerator) {
    case 24:
      return {2, 12};
    case 25:
      return {3, 12};
    case 30:
      return {5, 15};
    case 50:
      return {6, 12};
    case 60:
      return {8, 15};
    default:
      return {4, 15};
  }
}

}  // namespace mp2
