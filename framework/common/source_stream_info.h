#pragma once
// SourceStreamInfo: the stream information a job sends its host once,
// after probing, its first word its own size.
#include <cstdint>

// Held only inside the process, so its pointer words are pointers.
struct SourceStreamInfo {
  int32_t size;  // sizeof(SourceStreamInfo)
  int32_t width;
  int32_t height;
  int32_t frameRateNum;  // after a pull-down override
  int32_t frameRateDen;
  int32_t aspectX;  // the host may change the aspect pair and scan words
  int32_t aspectY;
  int32_t progressive;   // 1 progressive, 0 interlaced
  int32_t fieldOrder;    // 0 top first, 1 bottom first, 2 progressive
  int32_t videoBitRate;  // bit/s
  int32_t frameCount;
  int32_t reserved44;
  int64_t duration;  // 90 kHz ticks
  int32_t codedFrameRateNum;
  int32_t codedFrameRateDen;
  int32_t codedProgressive;
  int32_t codedFieldOrder;
  int32_t audioChannels;
  int32_t audioSampleRate;
  int32_t audioBitRate;  // bit/s
  int32_t reserved84;
  int32_t reserved88;
  int32_t reserved92;
  int32_t audioKind;  // 0 AC-3, 1 LPCM, 2 Layer II, 3 Layer III, 4 Layer I, 5 AAC
  const uint8_t* videoDescriptors;
  const uint8_t* audioDescriptors;
  int32_t reserved108;
  int32_t reserved112;
  int32_t videoKind;  // 6 MPEG-1, 7 MPEG-2 (plus the format variant)
  int32_t rateKind;   // 1 constant, 2 variable
  const uint8_t* partialTsDescriptor;
  int32_t peakRate;  // bit/s
  int32_t reserved132[5];
};
