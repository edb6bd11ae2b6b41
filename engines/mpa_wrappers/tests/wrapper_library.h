#pragma once
// The two wrappers as the converter modules see them: loaded by file name,
// every entry bound, and four-channel PCM run through them.
#include <cstdint>
#include <vector>

#include "mpadeclib/mpadeclib.h"
#include "mpaenclib/mpaenclib.h"
#include "plat/module.h"

namespace mpa_wrap_test {

struct EncoderLibrary {
  plat::Module module;
  MpegAudioEncodeInitFn init = nullptr;
  MpegAudioEncodeTermFn term = nullptr;
  MpegAudioEncodeGetFatalErrorFn getFatalError = nullptr;
  MpegAudioEncodeSetInfoFn setInfo = nullptr;
  MpegAudioEncodeResetFn reset = nullptr;
  MpegAudioEncodeSetCategoryCodeFn setCategoryCode = nullptr;
  MpegAudioEncodeFn encode = nullptr;
  MpegAudioEncodeFlushFn flush = nullptr;
  bool load(const char* name);
};

struct DecoderLibrary {
  plat::Module module;
  MpegAudioDecodeInitFn init = nullptr;
  MpegAudioDecodeTermFn term = nullptr;
  MpegAudioDecodeResetFn reset = nullptr;
  MpegAudioDecodeInfoFn info = nullptr;
  MpegAudioDecodeSkipFn skip = nullptr;
  MpegAudioDecodeOneFn one = nullptr;
  MpegAudioDecodeFn decode = nullptr;
  MpegAudioDecodeGetFatalErrorFn getFatalError = nullptr;
  bool load(const char* name);
};

// A tone per channel (channel c at base x (c + 1) Hz), optionally with noise.
std::vector<int16_t> FourTones(int rate, double seconds, double base, bool noise);

struct Coded {
  std::vector<uint8_t> stream;
  std::vector<int32_t> frameSizes;
  int32_t error = 0;  // the handle's fatal error after the reset
  bool resetOk = false;
};
// Four channels through mpaencwrap at the whole stream's bit rate.
Coded EncodeFour(EncoderLibrary& lib, const std::vector<int16_t>& pcm, int rate, int kbps,
                 bool crc);

struct Pcm {
  std::vector<int16_t> samples;  // interleaved, `channels` per frame
  int32_t channels = 0;
  int32_t frames = 0;
  int32_t error = 0;
};
// The stream through a decoder library in pieces of `piece` bytes, carrying
// what a pass leaves over; output room of `room` bytes per pass.
Pcm DecodeAll(DecoderLibrary& lib, const std::vector<uint8_t>& stream, size_t piece, size_t room);

// Channel `c` of interleaved PCM.
std::vector<int16_t> Channel(const std::vector<int16_t>& pcm, int channels, int c);
// The power of a tone of `hz` in a signal, relative to the signal's power.
double ToneShare(const std::vector<int16_t>& x, int rate, double hz);

}  // namespace mpa_wrap_test
