#pragma once
// The records the framework and ac3declib exchange. Both sides live in one
// process, so the records keep their field order but hold real pointers.
#include <cstdint>

// Output set-up and input of one decode call.
struct Ac3DecodeConfig {
  int32_t first = 0;  // 0: a new stream starts with the next call
  // Where each channel's samples go, in the order L, C, R, Ls (or the single
  // surround), Rs, LFE; null for a channel not delivered.
  uint8_t* channel[6] = {};
  uint16_t stride[6] = {};  // samples from one frame of a channel to the next
  int32_t floatOutput = 0;
  int32_t bytesPerSample = 2;  // 2 or 3 for integers, 4 for float
  int32_t outputLayout = 2;    // AC-3 coding mode of the delivered layout
  const uint8_t* input = nullptr;
  int32_t inputBytes = 0;  // 0 in xDecode: the input has ended
  int32_t unused60 = 0;
  double scale[3] = {1.0, 1.0, 1.0};
  int32_t mode = 2;
  // Written by the library: frames of the stream decoded, and frames given
  // as silence because they could not be.
  int32_t decodedFrames = 0;
  int32_t concealedFrames = 0;
  uint8_t lfeOutput = 0;
  // After each call: sample frames now in the output, 0 when more input is
  // needed, -1 once the ended input is used up.
  int32_t outputFrames = 0;
  char text[260] = {};
};

enum Ac3CodingMode : int32_t {
  kAc3DualMono = 0,
  kAc3Mode1_0 = 1,
  kAc3Mode2_0 = 2,
  kAc3Mode3_0 = 3,
  kAc3Mode2_1 = 4,
  kAc3Mode3_1 = 5,
  kAc3Mode2_2 = 6,
  kAc3Mode3_2 = 7,
};

// What xGetStreamInfo reads from a frame's sync information and bit-stream
// information: fifteen words.
struct Ac3StreamInfo {
  int32_t sampleRateCode;  // 0 48 kHz, 1 44.1 kHz, 2 32 kHz
  int32_t bitRateCode;     // 0..18
  int32_t frameBytes;
  int32_t bitstreamId;
  int32_t serviceType;
  int32_t centerMixCode;    // -1 when the mode has no centre beside L and R
  int32_t surroundMixCode;  // -1 when the mode has no surround
  int32_t lfe;
  int32_t codingMode;  // Ac3CodingMode
  int32_t surroundEncoded;
  int32_t dialogueNormal;
  int32_t sampleRate;  // Hz
  int32_t bitRate;     // kbit/s
  int32_t channels;    // with the LFE
  int32_t reserved;
};
static_assert(sizeof(Ac3StreamInfo) == 15 * 4);

// The exports, as the framework binds them.
using Ac3GetStreamInfoFn = int32_t (*)(const uint8_t* data, int32_t count, Ac3StreamInfo* info);
using Ac3DecodeFn = int32_t (*)(Ac3DecodeConfig* config);
using Ac3UpdateDecoderFn = int32_t (*)(Ac3DecodeConfig* config);
