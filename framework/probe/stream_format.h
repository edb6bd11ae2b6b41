#pragma once
// The job's description of the source streams, in a decode-side copy that
// the probe fills and an encode-side copy taken from it, and the probe
// record it was made from.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/decoded_audio_format.h"
#include "streamprobe/stream_probe_info.h"

// BITMAPINFOHEADER: handed to the encoders as a byte image.
struct BitmapInfoHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t imageSize;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t colorsUsed;
  uint32_t colorsImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct StreamFormat {
  BitmapInfoHeader picture;
  WaveFormatExtensible audio;
  int32_t frameRateNum;
  int32_t frameRateDen;
  int32_t aspectX;
  int32_t aspectY;
  int32_t progressive;  // 1 progressive, 0 interlaced
  int32_t fieldOrder;   // 0 top first, 1 bottom first, 2 progressive
  int32_t displayWidth;
  int32_t displayHeight;
  double frameRate;
  double duration;       // seconds
  double audioDuration;  // seconds
  int32_t frameCount;
  int32_t audioLength;  // sample frames
};

extern StreamFormat gStreamFormat;        // decode side
extern StreamFormat gEncodeStreamFormat;  // encode side
extern StreamProbeInfo gProbeInfo;

// The job's first and last video time stamps (90 kHz).
extern std::atomic<int64_t> gJobBaseStamp;
extern std::atomic<int64_t> gJobLastStamp;

void SnapshotStreamFormat();

// MPEG-2 frame_rate_code to a rate; 0 and codes above 8 give 30000/1001.
void FrameRateOfCode(uint32_t code, int32_t* num, int32_t* den);

// A film carried with pull-down: the rate of its own code (codes above 8
// give 30000/1001), the frames at that rate, and progressive pictures.
void ApplyPulldownOverride(StreamFormat& format, uint32_t pulldownCode);

// The largest picture the conversions take (the High level of MPEG-2).
constexpr int32_t kLargestSourceWidth = 1920;
constexpr int32_t kLargestSourceHeight = 1088;
// Whether the probed picture has a size the conversions take.
bool PictureSizeConverted(const StreamFormat& format);

// Fills the decode-side StreamFormat from the probe record (video and the
// WAVEFORMATEX part of the audio), sending the two probe texts.
void StreamFormatFromProbe(const StreamProbeInfo& info, StreamFormat& format);
