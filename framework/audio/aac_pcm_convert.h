#pragma once
// The AAC decoder's float planes (full scale ±1.0) as interleaved integer or
// float PCM of the delivered format.
#include <cstdint>

// One sample at 16 or 24 bits: scaled, truncated toward zero and held to the
// format's range; NaN gives 0.
int32_t AacSampleToInt(float sample, int32_t bits);

// frames samples of each delivered channel: channel c from the plane
// order[c] (planes 1,024 floats apart). bits 16, 24 (3 bytes, little-endian)
// or 32 (the float unchanged).
void AacInterleavePlanes(const float* planes, const int32_t* order, int32_t channels, int32_t bits,
                         int32_t frames, uint8_t* out);
