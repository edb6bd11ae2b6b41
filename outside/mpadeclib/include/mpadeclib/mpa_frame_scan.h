#pragma once
// Finding whole MPEG audio frames in a byte range.
#include <cstdint>

struct MpaFrameHeader {
  int32_t id, layer, protection, bitrateIndex, samplingIndex, padding, mode;
  int32_t bitRate;     // kbit/s
  int32_t sampleRate;  // Hz
  int32_t samplesPerFrame;
  int32_t length;  // bytes, padding included
};

// Reads a decodable header (free format and reserved values refused).
bool MpaReadFrameHeader(const uint8_t* p, MpaFrameHeader* h);
// The first decodable header at or after p with at least 4 bytes left;
// end - 3 when none (the last bytes may start a header).
const uint8_t* MpaFindHeader(const uint8_t* p, const uint8_t* end, MpaFrameHeader* h);
