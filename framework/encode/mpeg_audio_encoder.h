#pragma once
// Four-channel MPEG audio output: the decoded PCM (through the 48 kHz
// resampler when the encode rate asks for it) is coded by mpaencwrap on a
// thread of its own, two stereo pairs joined into one Layer II stream, into
// the EncodedAudioQueue that the multiplexer's MPEG audio source reads.
#include <cstdint>

// kbit/s, initially 384; kept between jobs of the loaded module.
extern int32_t gMpegAudioBitRate;
extern const char* gMpegAudioEncoderLibraryName;  // "mpaencwrap.dll"; tests rename it

// The first Layer II rate not below bitRate / 1000, else 384.
void SetMpegAudioBitRate(int32_t bitRate);
// The rates a channel count can be coded at: one channel at most 192;
// two at least 64 and 80 raised to 96; three or four at least 128 and 160
// raised to 192.
void ClampMpegAudioBitRate(int32_t channels, int32_t* kbps);

// 1, or -15 with the library unloaded again.
int32_t LoadMpegAudioEncoderLibrary();
void UnloadMpegAudioEncoderLibrary();

// The encode format is the channel count and rate of the encode-side wave
// description (the rate 48,000 when the job asks for it). 1, or the
// recorded failure (-2, -10, -15, -25).
int32_t StartMpegAudioEncoder(int32_t channels, int32_t encodeRate);
void StopMpegAudioEncoder();

// Buffer sizes of a start: two coded frames, two frames of PCM.
uint32_t MpegAudioOutputBufferBytes(int32_t kbps, int32_t encodeRate);
uint32_t MpegAudioInputBufferBytes(int32_t pcmFrameBytes);
