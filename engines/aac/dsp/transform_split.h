#pragma once
// The steps around the complex FFT that both forms of the real FFT share:
// the split of M complex points into the packed half spectrum of 2M reals
// and its inverse.
#include <cstdint>

void aacRealSplitForward(float* buffer, int32_t m);
void aacRealSplitInverse(float* buffer, int32_t m);
