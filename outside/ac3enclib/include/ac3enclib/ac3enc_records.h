#pragma once
// The record the framework and ac3enclib exchange. Both sides live in one
// process, so it keeps its field order but holds real pointers.
#include <cstdint>

enum Ac3InputChannel : int32_t {
  kAc3InL = 0,
  kAc3InC = 1,
  kAc3InR = 2,
  kAc3InLs = 3,
  kAc3InRs = 4,
  kAc3InLfe = 5,
};

struct Ac3EncodeConfig {
  int32_t first = 0;
  int32_t frames = 0;  // sample frames given to this call
  // Where each channel's first sample is, L, C, R, Ls, Rs, LFE; null for a
  // channel the layout does not have.
  const uint8_t* channel[6] = {};
  uint16_t stride[6] = {6, 0, 0, 0, 0, 0};  // samples from one frame to the next
  int32_t floatInput = 1;
  int32_t reserved = 0;  // must be 0
  int32_t bytesPerSample = 8;
  int32_t codingMode = 7;  // acmod
  uint8_t* output = nullptr;
  int32_t rateIndex = 15;  // into the 19 AC-3 bit rates
  uint8_t lfe = 1;
  uint8_t spare[3] = {};  // spare[1] must be 0 unless the mode is 1+1
  // Written by the library: bytes of the coded frame in the output buffer,
  // 0 when none is ready, negative at the end.
  int32_t outputLength = 0;
  char text[256] = {};
};

// A coded frame at most: 640 kbit/s at 32 kHz.
constexpr int32_t kAc3OutputBufferBytes = 3840;
// Sample frames of one coded frame, and the most one call may give.
constexpr int32_t kAc3FrameSamples = 1536;
constexpr int32_t kAc3MaxCallFrames = 1535;

using Ac3EncodeFn = int32_t (*)(Ac3EncodeConfig* config);
using Ac3UpdateEncoderFn = int32_t (*)(Ac3EncodeConfig* config);
