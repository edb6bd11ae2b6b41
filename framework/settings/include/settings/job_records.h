#pragma once
// The records that the settings functions read and fill: the job's settings
// words, the stream information sent to the host, the host callback type and
// the part of the decoded audio format that the completion needs.
#include <cstddef>
#include <cstdint>

namespace mp2 {

// The host's callback: kind, value, info, context. Kind 1 with info null is
// a text; with info pointing to a 32-bit 1 it is the stream information.
using HostCallback = int32_t (*)(int32_t kind, void* value, void* info, void* context);

constexpr int32_t kResultOk = 1;
constexpr int32_t kErrorInvalidParameter = -10;

// Stores code in the job result word only while the word holds no failure,
// and returns code: the first failure of a job wins.
inline int32_t RecordJobError(int32_t& resultWord, int32_t code) {
  if (resultWord == 0) resultWord = code;
  return code;
}
inline int32_t RecordInvalidParameter(int32_t& resultWord) {
  return RecordJobError(resultWord, kErrorInvalidParameter);
}

// Mp2JobSettings: 162 signed words; 0 to 149 hold the source's probe words
// as the parameter callback adjusts them, the rest the encoder words.
struct Mp2JobSettings {
  int32_t w[162];
};
static_assert(sizeof(Mp2JobSettings) == 648);

// Word indices of Mp2JobSettings.
namespace jsw {
constexpr int kFlags = 0;
constexpr int kContainer = 1;  // 6 = transport stream
constexpr int kVideoKind = 2;  // 1 MPEG-1, 2 MPEG-2
constexpr int kAudioKind = 3;
constexpr int kDurationFrames = 4;
constexpr int kFormatVariant = 5;
constexpr int kWidth = 10;
constexpr int kHeight = 11;
constexpr int kAspect = 12;  // 2 = 4:3, 3 = 16:9
constexpr int kFrameRateCode = 13;
constexpr int kBitRate = 14;  // units of 400 bit/s
constexpr int kProfileLevel = 16;
constexpr int kProgressive = 17;
constexpr int kDisplayWidth = 26;
constexpr int kDisplayHeight = 27;
constexpr int kPulldownCode = 29;
constexpr int kVariableRate = 30;  // 0xFFFF = variable bit rate
constexpr int kPictureStructure = 31;
constexpr int kTopFieldFirst = 32;
constexpr int kLayerCode = 41;  // 3 Layer I, 2 Layer II, 1 Layer III
constexpr int kProtection = 42;
constexpr int kBitRateIndex = 43;
constexpr int kSamplingCode = 44;
constexpr int kPrivateBit = 46;
constexpr int kMode = 47;  // 3 = single channel
constexpr int kCopyBit = 49;
constexpr int kOriginalBit = 50;
constexpr int kEmphasis = 51;
constexpr int kIntraDc = 150;
constexpr int kGopLength = 151;
constexpr int kAnchorDistance = 152;
constexpr int kEncoderPreset = 153;
constexpr int kPmtPid = 154;
constexpr int kPcrPid = 155;
constexpr int kVideoPid = 156;
constexpr int kAudioPid = 157;
constexpr int kSeparatePcr = 158;
constexpr int kMuxFactor = 159;
}  // namespace jsw

constexpr int32_t kVariableRateMarker = 0xFFFF;

// SourceStreamInfo: the stream information a job sends its host once, its
// first word its own size. Held only inside the process, so its pointer
// words are pointers.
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

// The part of the job's decoded audio format that the completion reads.
struct DecodedAudioFormat {
  int32_t pcmSplit;       // the stereo pair goes out as two mono streams
  int32_t sourceBitRate;  // bit/s
  int32_t channelCount;   // channels delivered; 0 = none
};

}  // namespace mp2
