#pragma once

#include <cstdint>

// The frame rate of an MPEG video frame_rate_code 1..8 as numerator and
// denominator. false for the forbidden code 0 and the reserved codes 9..15,
// leaving num and den as they were.
bool MpegFrameRate(uint32_t code, uint32_t* num, uint32_t* den);
