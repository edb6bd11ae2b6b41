#pragma once
// OutputStreamParams: the one description of a job's output from which the
// video encoder, the multiplexer's audio encoder and the multiplexer take
// their parameters; its building from the job settings, and the HDV presets
// and pulldown modes that adjust it.
#include <cstdint>

#include "settings/job_records.h"

namespace mp2 {

struct OutputStreamParams {
  const char* outputPath;
  int32_t videoSwitch;
  int32_t audioSwitch;
  int32_t splitSwitch;
  int32_t mpeg2Switch;
  int32_t rateControlSwitch;  // variable bit rate
  int32_t frameRepeatSwitch;
  int32_t displayExtensionSwitch;
  int32_t transportStreamSwitch;
  int32_t encoderFlags;
  int32_t groupPeriod;
  int32_t width;
  int32_t height;
  int32_t aspectCode;  // 2 = 4:3, 3 = 16:9
  int32_t vbvSize;     // bytes; 0 = by level
  int32_t bitRate;     // average, bit/s
  int32_t frameRateCode;
  int32_t gopLength;
  int32_t anchorDistance;
  int32_t encoderPreset;
  int32_t timeCodeStart;
  // The video encoder's MPEG-2 block, in the encoder's order.
  int32_t profile;
  int32_t level;  // 10 low, 8 main, 6 high-1440, 4 high
  uint8_t progressive;
  uint8_t repeatPattern;  // 0; 3 pulldown into 30i; 4 doubling; 6 24 into 60p
  uint8_t zeroBytes[2];
  int32_t fieldOrder;  // 1 = top field first
  int32_t chromaFormat;
  int32_t wordAfterChroma;
  int32_t intraDcPrecision;
  int32_t rateControl[5];     // 10, peak bit/s, 0, byte budget, byte budget
  int32_t sourceFramePeriod;  // 27 MHz ticks per source picture
  int32_t displayExtension[6];
  int32_t audioBitRate;  // bit/s
  int32_t sampleRate;
  int32_t layer;
  int32_t crcSwitch;
  int32_t audioMode;
  uint8_t privateBit;
  uint8_t copyBit;
  uint8_t originalBit;
  uint8_t emphasis;
  int32_t muxMode;  // 0 program stream, 5 transport, 6 HDV 720 and smaller, 7 HDV 1080
  int32_t packSize;
  int32_t muxWords[2];
  uint8_t muxFlagByte;
  uint8_t muxBytes[3];
  int32_t muxFactor;
  int32_t pmtPid;
  int32_t pcrPid;
  uint16_t videoPid;
  uint16_t audioPid;
  int32_t separatePcr;
  int32_t gopSourcePictures;
  int32_t pulldownFlag;
};

// PulldownMode: 0 none, 1 progressive output at twice the rate by frame
// repetition, 2 interlaced output by pulldown.
enum PulldownMode : int32_t { kPulldownNone = 0, kPulldownRepeat = 1, kPulldownInterlaced = 2 };

// 1, or -10 for a combination the encoder or multiplexer cannot take.
int32_t BuildOutputStreamParams(OutputStreamParams& record, const Mp2JobSettings& settings,
                                const char* outputPathBuffer, int32_t videoSwitch,
                                int32_t audioSwitch, int32_t splitSwitch);
int32_t ApplyPulldownMode(OutputStreamParams& record, int32_t mode);
// kind 1: 720 lines and smaller; 2: 1080 lines; 0: nothing.
int32_t ApplyHdvOutputPreset(OutputStreamParams& record, int32_t kind);

// Frame rate of an MPEG-2 frame_rate_code 1 to 8 as numerator and
// denominator; false for other codes.
bool FrameRateOfCode(int32_t code, uint32_t& numerator, uint32_t& denominator);

}  // namespace mp2
