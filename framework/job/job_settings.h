#pragma once
// The job's working description of the output and the module-wide words
// that the job driver writes for the stages.
#include <atomic>
#include <cstdint>

// 162 words: 0 to 149 the source's stream-probe record as the parameter
// callback fills it, then the encoder and multiplexer words.
struct Mp2JobSettings {
  enum Word : int {
    kContainer = 1,  // 6 transport stream; 5 program stream output
    kVideoKind = 2,
    kDurationFrames = 4,
    kWidth = 10,
    kHeight = 11,
    kAspectCode = 12,
    kFrameRateCode = 13,
    kBitRate400 = 14,
    kProfileLevel = 16,
    kProgressive = 17,
    kRateDiffers = 29,  // -1: the source's rate or scan differ from the coded ones
    kVariableRate = 30,
    kPictureStructure = 31,
    kTopFieldFirst = 32,
    kAudioLayer = 41,  // 3 Layer I, 2 Layer II, 1 Layer III
    kAudioProtection = 42,
    kAudioBitRateIndex = 43,
    kAudioSamplingCode = 44,
    kAudioPrivateBit = 46,
    kAudioChannelMode = 47,  // 3 single channel
    kAudioCopyBit = 49,
    kAudioOriginalBit = 50,
    kAudioEmphasis = 51,
    kIntraDcPrecision = 150,
    kGopLength = 151,
    kAnchorDistance = 152,
    kEncoderPreset = 153,
    kPmtPid = 154,
    kPcrPid = 155,
    kVideoPid = 156,
    kAudioPid = 157,
    kSeparatePcr = 158,
    kMuxFactor = 159,
    kSourceTailWord = 161,  // the stream information's word 35
    kWordCount = 162,
  };
  int32_t words[kWordCount] = {};
  int32_t& operator[](int i) { return words[i]; }
  int32_t operator[](int i) const { return words[i]; }
};

constexpr int32_t kContainerTransportStream = 6;
constexpr int32_t kContainerProgramStream = 5;

// Module-wide words of the job that the stages read.
extern std::atomic<int32_t> gJobResizeMode;  // filter index 0 to 7
extern std::atomic<int32_t> gJob24p;         // pulldown flag of the output settings
extern std::atomic<int32_t> gAudioEnabled;
extern std::atomic<int32_t> gCameraMetadataWanted;
extern std::atomic<int32_t> gFrameSlotMode;
extern std::atomic<int32_t> gEncodeSampleRate;  // 0: as decoded
extern std::atomic<int32_t> gPcmSplit;          // stereo pair coded as two mono streams
extern std::atomic<int32_t> gJobAudioMode;      // the AudioMode as the completion left it
