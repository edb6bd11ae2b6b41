#pragma once
// Standard tables of the audio frame headers the reader aligns on.
#include <cstdint>

// kbit/s by [MPEG-1 ? 0 : 1][layer I, II, III][bitrate_index].
extern const uint16_t kMpegAudioBitrates[2][3][16];
// Sampling rates by [MPEG-1 ? 0 : 1][sampling_frequency].
extern const uint32_t kMpegAudioRates[2][3];
// 16-bit words per AC-3 syncframe by [frmsizecod][fscod 48, 44.1, 32 kHz].
extern const uint16_t kAc3FrameWords[38][3];
