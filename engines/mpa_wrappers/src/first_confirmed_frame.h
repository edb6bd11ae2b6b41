#pragma once
// The first MPEG audio frame of a buffer that a second header one frame
// length later confirms.
#include <cstdint>

// Its start and length; false when none is confirmed.
bool FindFirstConfirmedFrame(const uint8_t* p, const uint8_t* end, const uint8_t** frame,
                             uint32_t* length);
