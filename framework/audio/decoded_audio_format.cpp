/*
 * Keeps the one PCM format that a job's decoders share, gDecodedAudio, with its queues and done
 * flag. A mode request sets the wished layout, a probe narrows it to the source, and the wave
 * description and the queues are derived from the result. The sample rate must stand in wave
 * before the queues are created, and a decoder thread must have ended before the queues are
 * destroyed or the format is reset.
 */
#include "audio/decoded_audio_format.h"

#include <cstdio>
#include <cstring>

#include "probecommon/job_error.h"

DecodedAudioFormat gDecodedAudio;
ByteQueue* gPcmQueue = nullptr;
ByteQueue* gSecondPcmQueue = nullptr;
// 1 means that no decoder is running. The start functions set 0 before they start their thread,
// and the thread sets 1 as it ends.
std::atomic<int32_t> gAudioDecoderDone{1};

namespace {

const char* const kLayoutNames[8] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};

const uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

int32_t LayoutChannelCount(int32_t code, bool lfe) {
  static const int32_t kCounts[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  const int32_t count = code >= 0 && code <= 7 ? kCounts[code] : 0;
  return count + (lfe ? 1 : 0);
}

// A single rear channel takes bit 0x10 alone, a pair takes 0x30: 3/1 gives 0x17, 3/2 gives 0x37
// and 3/2 with LFE 0x3F. Dual mono counts two channels but has no speaker bits.
uint32_t LayoutChannelMask(int32_t code, bool lfe) {
  static const uint32_t kMasks[8] = {0, 4, 3, 7, 19, 23, 51, 55};
  uint32_t mask = code >= 0 && code <= 7 ? kMasks[code] : 0;
  return mask | (lfe ? 0x8u : 0u);
}

uint32_t ChannelCountToMask(int32_t channels) {
  static const uint32_t kMasks[7] = {0, 4, 3, 7, 51, 55, 63};
  return channels >= 1 && channels <= 6 ? kMasks[channels] : 0;
}

uint32_t ChannelCountToMask8(int32_t channels) {
  if (channels == 7) return 0x1003F;
  if (channels == 8) return 0x2803F;
  return ChannelCountToMask(channels);
}

const char* Ac3ChannelLayoutName(int32_t acmod, bool lfe) {
  static const char* const kWithLfe[8] = {"1+1.1", "1/0.1", "2/0.1", "3/0.1",
                                          "2/1.1", "3/1.1", "2/2.1", "3/2.1"};
  if (acmod < 0 || acmod > 7) acmod = 7;
  return lfe ? kWithLfe[acmod] : kLayoutNames[acmod];
}

int32_t SetAudioDecodeFormat(int32_t bits, const char* layoutName, int32_t lfeMode) {
  DecodedAudioFormat& f = gDecodedAudio;
  f.bits = bits == 16 || bits == 24 || bits == 32 ? bits : 16;
  f.layout = kLayout3_2;
  if (layoutName != nullptr) {
    // The search starts at 1, so the name 1+1 is not found and ends as 3/2, like an unknown one.
    for (int32_t code = 1; code <= 7; ++code) {
      if (strcmp(layoutName, kLayoutNames[code]) == 0) f.layout = code;
    }
  }
  f.lfe = lfeMode == 2 ? 0 : 1;
  f.channelCount = LayoutChannelCount(f.layout, f.lfe != 0);
  return f.channelCount;
}

void ResetAudioDecodeFormatToStereo() {
  DecodedAudioFormat& f = gDecodedAudio;
  f.bits = 16;
  f.layout = kLayout2_0;
  f.lfe = 0;
  f.channelCount = 2;
}

// Takes the smaller front and rear count of source and request, then applies layoutLimit. With 3/2
// requested and limit 1, a 3/2 source stays 3/2 and may keep its LFE, while 3/1 with LFE becomes
// plain 2/0. Limit 2 turns 3/2 into 2/2. The result replaces the request in gDecodedAudio, so a
// second call starts from the narrowed format.
void ChooseDecodedLayout(const char* sourceLayout, bool sourceLfe) {
  DecodedAudioFormat& f = gDecodedAudio;
  const char* requested = Ac3ChannelLayoutName(f.layout, false);
  auto digit = [](const char* s, int i) {
    return strlen(s) > static_cast<size_t>(i) && s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : 0;
  };
  int32_t front = digit(sourceLayout, 0);
  int32_t rear = digit(sourceLayout, 2);
  if (digit(requested, 0) < front) front = digit(requested, 0);
  if (digit(requested, 2) < rear) rear = digit(requested, 2);
  bool lfe = sourceLfe && f.lfe != 0;
  if (f.layoutLimit == 1) {
    if (front == 1) {
      rear = 0;
      lfe = false;
    } else if (!(front == 3 && rear == 2)) {
      front = 2;
      rear = 0;
      lfe = false;
    }
  } else if (f.layoutLimit == 2) {
    if (front == 1) {
      rear = 0;
      lfe = false;
    } else if ((front == 2 || front == 3) && rear == 2) {
      front = 2;
      lfe = false;
    } else {
      front = 2;
      rear = 0;
      lfe = false;
    }
  }
  char name[16];
  snprintf(name, sizeof name, "%d/%d", front, rear);
  SetAudioDecodeFormat(f.bits, name, lfe ? 1 : 2);
}

void FillWaveDescription(int32_t sampleRate) {
  DecodedAudioFormat& f = gDecodedAudio;
  WaveFormatExtensible& w = f.wave;
  memset(&w, 0, sizeof w);
  w.formatTag = kWaveFormatPcm;
  w.channels = static_cast<uint16_t>(f.channelCount);
  w.samplesPerSec = static_cast<uint32_t>(sampleRate);
  w.blockAlign = static_cast<uint16_t>(f.channelCount * f.bits / 8);
  w.avgBytesPerSec = uint32_t(w.blockAlign) * w.samplesPerSec;
  w.bitsPerSample = static_cast<uint16_t>(f.bits);
  // More than two channels, LFE or a width other than 16 bits needs the extended form, whose 22
  // extra bytes are validBits, channelMask and subFormat. 3/2 with LFE at 16 bits gives 6
  // channels, blockAlign 12 and mask 0x3F. 32-bit samples are marked as float.
  if (f.bits != 16 || f.channelCount > 2 || f.lfe != 0) {
    w.formatTag = kWaveFormatExtensible;
    w.extraSize = 22;
    w.validBits = static_cast<uint16_t>(f.bits);
    w.channelMask = LayoutChannelMask(f.layout, f.lfe != 0);
    memcpy(w.subFormat, f.bits == 32 ? kFloatGuid : kPcmGuid, 16);
  }
}

// SetAudioDecodeFormat does not touch layoutLimit, so modes 1 and 5 to 7 keep the limit already
// stored. An unlisted mode changes nothing.
void RequestAudioDecodeFormat(int32_t audioMode) {
  DecodedAudioFormat& f = gDecodedAudio;
  switch (audioMode) {
    case 1:
    case 5:
    case 6:
    case 7:
      SetAudioDecodeFormat(16, "2/0", 2);
      break;
    case 2:
      SetAudioDecodeFormat(16, "2/0", 2);
      f.layoutLimit = 1;
      break;
    case 3:
      SetAudioDecodeFormat(16, "2/2", 2);
      f.layoutLimit = 2;
      break;
    case 4:
      SetAudioDecodeFormat(16, "3/2", 1);
      f.layoutLimit = 1;
      break;
    default:
      break;
  }
}

int32_t CreatePcmQueues(int32_t deliveredChannels) {
  DecodedAudioFormat& f = gDecodedAudio;
  DestroyPcmQueues();
  // Computed in 64 bits so that the range check sees the true product. 16-bit stereo at 48 kHz
  // gives 192,000 bytes, or 96,000 for each queue when split; a rate still at 0 is refused as a
  // bad stream.
  uint64_t second = uint64_t(f.bits / 8) * f.wave.samplesPerSec * uint32_t(deliveredChannels);
  if (second == 0 || second > 0x7FFFFFFF) return SetErrorBadStream();
  if (f.pcmSplit) {
    if (CreateByteQueue(&gPcmQueue, static_cast<uint32_t>(second / 2)) != 1) return GetJobResult();
    if (CreateByteQueue(&gSecondPcmQueue, static_cast<uint32_t>(second / 2)) != 1) {
      return GetJobResult();
    }
    return 1;
  }
  if (CreateByteQueue(&gPcmQueue, static_cast<uint32_t>(second)) != 1) return GetJobResult();
  return 1;
}

void DestroyPcmQueues() {
  if (gSecondPcmQueue != nullptr) DestroyByteQueue(&gSecondPcmQueue);
  if (gPcmQueue != nullptr) DestroyByteQueue(&gPcmQueue);
}

void ResetDecodedAudioFormat() {
  DestroyPcmQueues();
  gDecodedAudio = DecodedAudioFormat{};
  gAudioDecoderDone = 1;
}
