#pragma once
// The MPEG audio encoder core's entry points and its configuration record.
// The encoder wrapper exports the same eight names with the same arguments.
#include <cstdint>

extern "C" {

// Twelve 32-bit words, filled by MpegAudioEncodeSetInfo and completed by
// the caller.
struct MpegAudioEncodeConfig {
  int32_t form;           // 0: 2 asks the wrapper for four channels as two pairs
  int32_t layer;          // 4: 1, 2 or 3
  int32_t noCrc;          // 8: 1 writes no error check
  int32_t bitRateIndex;   // 12: of the layer's MPEG-1 table
  int32_t samplingIndex;  // 16: 0 44.1 kHz, 1 48 kHz, 2 32 kHz
  int32_t mode;           // 20: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int32_t tableKbps;      // 24: Layer II: choose the allocation table as for this many
                          //     kbit/s per channel; 0: by the frame's own rate
  int32_t emphasis;       // 28
  int32_t flags;          // 32: bit 0 private, bit 1 copyright, bit 2 original
  int32_t reservedBits;   // 36: bits each frame leaves unused at its end
  int32_t unused[2];      // 40, 44
};
static_assert(sizeof(MpegAudioEncodeConfig) == 48);
static_assert(__builtin_offsetof(MpegAudioEncodeConfig, bitRateIndex) == 12);
static_assert(__builtin_offsetof(MpegAudioEncodeConfig, emphasis) == 28);

using MpegAudioEncodeInitFn = void* (*)();
using MpegAudioEncodeTermFn = int32_t (*)(void* h);
using MpegAudioEncodeGetFatalErrorFn = int32_t (*)(void* h);
// (config, layer, sampling rate in Hz, bit rate in kbit/s)
using MpegAudioEncodeSetInfoFn = int32_t (*)(MpegAudioEncodeConfig* config, int32_t layer,
                                             int32_t sampleRate, int32_t kbps);
using MpegAudioEncodeResetFn = int32_t (*)(void* h, const MpegAudioEncodeConfig* config);
using MpegAudioEncodeSetCategoryCodeFn = int32_t (*)(void* h, int32_t code);
using MpegAudioEncodeFn = int32_t (*)(void* h, uint8_t** outPos, const uint8_t* outEnd,
                                      int32_t* outBytes, const uint8_t** inPos,
                                      const uint8_t* inEnd, int32_t* inBytes);
using MpegAudioEncodeFlushFn = int32_t (*)(void* h, uint8_t** outPos, const uint8_t* outEnd,
                                           int32_t* outBytes);

}  // extern "C"

inline constexpr const char* kMpegAudioEncodeEntryNames[8] = {
    "MpegAudioEncodeInit",    "MpegAudioEncodeTerm",  "MpegAudioEncodeGetFatalError",
    "MpegAudioEncodeSetInfo", "MpegAudioEncodeReset", "MpegAudioEncodeSetCategoryCode",
    "MpegAudioEncode",        "MpegAudioEncodeFlush"};
