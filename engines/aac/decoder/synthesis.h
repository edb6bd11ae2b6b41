#pragma once
// Windowing and overlap-add of one output plane.
#include "decoder/decoder_state.h"

// out[0..1023] = the second half of the previous block plus the first half
// of the current one, each from its inverse transform output, windowed by
// their sequences and shapes. A pair the standard does not allow is the sum
// of two half syntheses, each with its own block's shape.
void aac_overlap_plane(float* out, const AacIcs& prev, const float* prevValues, const AacIcs& cur,
                       const float* curValues, const AacWindowSet& ws);

void aac_fill_window_set(AacWindowSet* ws, float gain);

bool aac_transition_allowed(int32_t prevSequence, int32_t curSequence);
