#pragma once
// MPEG audio sources: the probe of the first frame header, and decoding of
// layers I and II through the engine's decoder into the PCM queue.
#include <cstdint>

// Channels delivered per sample frame (1, 2 or 4) and the source's layer.
extern int32_t gMpegOutputChannels;
extern int32_t gMpegSourceLayer;

// Fixes the decoded format from the first frame in the audio queue; never
// fails by itself. The job's result.
int32_t ProbeMpegAudioFormat();

// The first header's fields as the probe reads them; false when the four
// bytes are not an MPEG-1 header or one of the lower sampling rates
// (22,050, 24,000 and 16,000 Hz) that it takes.
struct MpegAudioHeaderInfo {
  int32_t layer = 0;        // 1, 2, 3
  bool lowerRates = false;  // ID bit 0
  int32_t sampleRate = 0;
  int32_t bitRate = 0;  // bit/s; 0 for free format
  int32_t channels = 0;
};
bool ReadMpegAudioHeader(const uint8_t* h, MpegAudioHeaderInfo* info);

// 1 or the job's stored result.
int32_t StartMpegAudioDecoder();
void StopMpegAudioDecoder();

// The decoder functions of the engine, as loaded.
struct mad_instance;
struct mad_params;
struct MpegAudioEngineFunctions {
  mad_instance* (*initialize)(const mad_params*) = nullptr;
  int32_t (*decode)(mad_instance*) = nullptr;
  void (*deinitialize)(mad_instance*) = nullptr;
};

// 1 or -15; the loaded engine's functions stay in a module-wide slot.
int32_t LoadMpegAudioDecoderEngine();
void UnloadEngineAudioDecoder();

// How the engine is found: by default mpegengine by file name. A
// replacement fills the functions and returns 1 or a result code.
using MpegAudioEngineLoader = int32_t (*)(MpegAudioEngineFunctions* functions);
extern MpegAudioEngineLoader gMpegAudioEngineLoader;
