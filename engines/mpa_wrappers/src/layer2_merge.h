#pragma once
// Two stereo Layer II frames of one period joined into one frame whose
// multichannel extension carries the second pair as a second programme.
#include <cstdint>

// The merged frame's length in bytes; 0 when a pair frame does not parse,
// the room is below the frame's length or the frame would not fit its
// header's length (plus the padding byte).
int32_t MergeLayer2Pairs(const uint8_t* pair1, uint32_t length1, const uint8_t* pair2,
                         uint32_t length2, uint8_t* out, uint32_t room);
