#pragma once
// The one PCM format every audio decoder of a job delivers, the channel
// layouts it may take, and the queues the PCM travels in.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/byte_queue.h"

// WAVEFORMATEXTENSIBLE: handed to the encoders as a byte image.
#pragma pack(push, 1)
struct WaveFormatExtensible {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
  uint16_t validBits;
  uint32_t channelMask;
  uint8_t subFormat[16];
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatExtensible) == 40);
static_assert(offsetof(WaveFormatExtensible, channelMask) == 20);

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

enum ChannelLayoutCode : int32_t {
  kLayoutDualMono = 0,
  kLayout1_0 = 1,
  kLayout2_0 = 2,
  kLayout3_0 = 3,
  kLayout2_1 = 4,
  kLayout3_1 = 5,
  kLayout2_2 = 6,
  kLayout3_2 = 7,
};

struct DecodedAudioFormat {
  int32_t bits = 16;
  int32_t layout = kLayout3_2;
  uint8_t lfe = 1;
  int32_t channelCount = 0;  // 0: no format chosen yet
  int32_t layoutLimit = 0;   // 0 none, 1 AC-3 encodable, 2 at most four channels
  int32_t pcmSplit = 0;
  int32_t sourceSampleRate = 0;
  int32_t sourceBitRate = 0;
  int32_t sourceChannelCount = 0;
  WaveFormatExtensible wave{};
};

extern DecodedAudioFormat gDecodedAudio;
extern ByteQueue* gPcmQueue;
extern ByteQueue* gSecondPcmQueue;
extern std::atomic<int32_t> gAudioDecoderDone;

// 16, 24 or 32 bits (else 16); a layout name of the table (else 3/2); LFE
// mode 1 on, 2 off, anything else on. Returns and stores the channel count.
int32_t SetAudioDecodeFormat(int32_t bits, const char* layoutName, int32_t lfeMode);
void ResetAudioDecodeFormatToStereo();
int32_t LayoutChannelCount(int32_t code, bool lfe);
uint32_t LayoutChannelMask(int32_t code, bool lfe);
uint32_t ChannelCountToMask(int32_t channels);
uint32_t ChannelCountToMask8(int32_t channels);
const char* Ac3ChannelLayoutName(int32_t acmod, bool lfe);

// Narrows the requested format to what a source of this layout carries
// under the job's layout limit (the AC-3 and AAC probes).
void ChooseDecodedLayout(const char* sourceLayout, bool sourceLfe);

// The wave description of the format as chosen, at this sample rate.
void FillWaveDescription(int32_t sampleRate);

// The decode format an AudioMode of the job asks for, set before probing.
void RequestAudioDecodeFormat(int32_t audioMode);

// One second of the delivered PCM (half each with PcmSplit). 1 or the
// stored result.
int32_t CreatePcmQueues(int32_t deliveredChannels);
void DestroyPcmQueues();

// Forgets the job's format: the start values.
void ResetDecodedAudioFormat();
