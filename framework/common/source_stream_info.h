#pragma once
// SourceStreamInfo: the stream information a job sends its host once,
// after probing, its first word its own size.
#include <cstdint>

struct AvcSpsInfo;
struct AvcPicTiming;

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
  // H.264 sources: the parsed SPS and pic_timing of the first access unit
  // (null when none was parsed, and always for an MPEG source).
  const AvcSpsInfo* avcSps;
  const AvcPicTiming* avcPicTiming;
  // 6 MPEG-1, 7 MPEG-2 (plus the format variant); H.264: 1 "MPEG4 AVC",
  // 2 "AVCHD", 14 "AVCHD 3D", 15 "MPEG4 MVC".
  int32_t videoKind;
  int32_t rateKind;  // 1 constant, 2 variable
  const uint8_t* partialTsDescriptor;
  int32_t peakRate;  // bit/s
  // H.264 sources only; 0 for an MPEG source.
  int32_t decodedWidth;  // before the height was trimmed
  int32_t decodedHeight;
  // Bit 0 MP4/MOV clip; bit 1 the height differs from the decoded one; bit
  // 2 the clip's multi-slice mark; bit 3 an MP4/MOV clip without a bit rate.
  int32_t sourceFlags;
  int32_t dividedRegion;  // region 1 to 4 in bits 0-2, overlap in bit 3
  int32_t previousFile;   // at a file break, else 0
};
