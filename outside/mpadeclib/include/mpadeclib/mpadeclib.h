#pragma once
// The MPEG audio decoder core's entry points and its information record. The
// decoder wrapper exports the same eight names with the same arguments, so
// the types below describe both libraries.
#include <cstdint>

extern "C" {

// What MpegAudio_DecodeInfo reports of the first frame; the channel count
// stays at offset 12, where the wrapper doubles it for two programmes.
struct MpegAudioDecodeInfo {
  int32_t layer;       // 1, 2, 3
  int32_t sampleRate;  // Hz
  int32_t bitRate;     // kbit/s
  int32_t channels;    // 1 or 2 as coded
  int32_t samplesPerFrame;
  int32_t frameBytes;  // without padding
  int32_t mode;        // header mode: 0 stereo, 1 joint, 2 dual, 3 single
  int32_t id;          // 1 MPEG-1, 0 lower sampling rates
};
static_assert(sizeof(MpegAudioDecodeInfo) == 32);
static_assert(__builtin_offsetof(MpegAudioDecodeInfo, channels) == 12);

using MpegAudioDecodeInitFn = void* (*)();
using MpegAudioDecodeTermFn = int32_t (*)(void* h);
using MpegAudioDecodeResetFn = int32_t (*)(void* h);
using MpegAudioDecodeInfoFn = int32_t (*)(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                          MpegAudioDecodeInfo* info, int32_t* channelMode);
using MpegAudioDecodeSkipFn = int32_t (*)(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                          int32_t* frameBytes);
using MpegAudioDecodeOneFn = int32_t (*)(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                         int32_t* frameBytes, uint8_t** outPos,
                                         const uint8_t* outEnd, int32_t* outBytes);
using MpegAudioDecodeFn = int32_t (*)(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                      int32_t* inBytes, uint8_t** outPos, const uint8_t* outEnd,
                                      int32_t* outBytes);
using MpegAudioDecodeGetFatalErrorFn = int32_t (*)(void* h);

}  // extern "C"

// The entry names in the order both libraries bind them.
inline constexpr const char* kMpegAudioDecodeEntryNames[8] = {
    "MpegAudio_DecodeInit", "MpegAudio_DecodeTerm",         "MpegAudio_DecodeReset",
    "MpegAudio_DecodeInfo", "MpegAudio_DecodeSkip",         "MpegAudio_DecodeOne",
    "MpegAudio_Decode",     "MpegAudio_DecodeGetFatalError"};
