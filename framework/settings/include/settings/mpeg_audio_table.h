#pragma once
// The MPEG-1 audio bit-rate table and the Layer II rule of which modes a
// bit-rate index allows.
#include <cstdint>

namespace mp2 {

// Bit rate in kbit/s for a layer code (3 Layer I, 2 Layer II, 1 Layer III)
// and a bit-rate index 1 to 14; 0 for anything else.
int32_t MpegAudioTableRate(int32_t layerCode, int32_t index);

// Whether a Layer II frame of this bit-rate index may carry the mode
// (single channel when singleChannel, else stereo).
bool Layer2IndexAllowsMode(int32_t index, bool singleChannel);

}  // namespace mp2
