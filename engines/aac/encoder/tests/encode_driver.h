#pragma once
// Test helpers: a whole encode of planes of float PCM through the exported
// encoder, collecting the raw data blocks and their element lists.
#include <cstdint>
#include <vector>

#include "aac/aaccodec.h"

struct EncodeSettings {
  int32_t code = 2;
  int32_t samplingIndex = 3;
  int64_t bitRate = 128000;
  int32_t pceInterval = 0;
  float bandwidth = 0.0f;
  float gains[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int64_t reservoirBits = -1;  // -1: 6144 bits a channel
  int64_t maxFrameBits = -1;   // -1: 6144 bits a channel
  int64_t minFrameBits = 0;
  bool trailingSilence = true;  // one silent frame after the input, so all of it is coded
};

struct EncodeRun {
  aac_error_code createCode = 0;
  aac_error_code encodeCode = 0;  // first failure
  int32_t calls = 0;
  int32_t inputCalls = 0;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<AacElementList> lists;
  std::vector<int64_t> reservoirFill;  // after each block
  int64_t frameBitsNum = 0, frameBitsDen = 1, reservoirSize = 0;
};

int32_t channelsOfCode(int32_t code);

// planes[c] holds the samples of channel c (a whole number of frames).
EncodeRun encodePlanes(const EncodeSettings& s, const std::vector<std::vector<float>>& planes);

// ADTS frame around a block, with the CRC (computed from the element list)
// when crc is set; channel configuration 0 for the codes above 7.
std::vector<uint8_t> adtsWrap(int32_t samplingIndex, int32_t code,
                              const std::vector<uint8_t>& block, const AacElementList* crcList);
