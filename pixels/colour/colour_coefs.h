#pragma once
// A member's coefficients: its set placed at the byte positions of its RGB
// layout. Members of one body differ only in the coefficients they read.
#include <cstdint>

#include "colour_layouts.h"
#include "colour_sets.h"

namespace colour {

// RGB -> YUV. Each vector holds the coefficient of the channel at byte 0..3
// of a pixel, for two pixels; 0 at alpha and at the fourth byte that a
// 4-byte load of a 3-byte pixel takes along.
struct ForwardCoefs {
  alignas(16) int16_t y[8];
  alignas(16) int16_t u[8];
  alignas(16) int16_t v[8];
  alignas(16) int32_t yRound[4];
};

// YUV -> RGB. For output byte 0..3 of a pixel: the factors of U and of V (a
// pair of words each) and the offset (twice, for two pixels); 0 at alpha and
// at the fourth byte of a 3-byte layout, which so holds the luma term alone.
struct InverseCoefs {
  alignas(16) int16_t uv[8];
  alignas(16) int16_t offset[8];
  int16_t yFactor;
};

const ForwardCoefs& forwardCoefs(CoefSet set, RgbLayout layout);
const InverseCoefs& inverseCoefs(CoefSet set, RgbLayout layout);

}  // namespace colour
