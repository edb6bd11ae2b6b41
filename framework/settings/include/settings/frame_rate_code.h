#pragma once
// The MPEG-2 frame_rate_code of a source's frame rate and the group length
// that goes with it.
#include <cstdint>

namespace mp2 {

struct RateAndGop {
  int32_t code;
  int32_t gop;
};

// Any rate MPEG-2 has no code for is coded as 30000/1001 with groups of 15.
RateAndGop FrameRateCodeOf(int32_t numerator, int32_t denominator);

}  // namespace mp2
