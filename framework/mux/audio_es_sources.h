#pragma once
// The multiplexer's sources for audio coded by the job's own encoders: MPEG
// audio and AC-3 frames cut from the encoder's queue, each unit stamped by
// the samples handed out before it.
#include <atomic>
#include <cstdint>

#include "mux/queue_bit_reader.h"

struct mxe_access_unit;

struct MpegAudioEsSource {
  int32_t bitRate = 0;
  QueueBitReader reader;
  int64_t samplesOut = 0;
  int32_t unitSamples = 0;
  int32_t sampleRate = 0;
  uint32_t unitStart = 0;
  uint32_t unitEnd = 0;
  int32_t ready = 0;
  // Units of frames joined up to 1,880 bytes (set by the multiplexer set-up
  // when several audio streams share the output).
  int32_t joinFrames = 0;
  uint8_t unit[10240] = {};
};

struct Ac3EsSource {
  int32_t bitRate = 0;
  QueueBitReader reader;
  int64_t samplesOut = 0;
  int32_t sampleRate = 0;
  uint32_t frameStart = 0;
  uint32_t frameEnd = 0;
  int32_t ready = 0;
  uint8_t unit[10240] = {};
};

// Null, with -8 recorded, when the first frame header is not valid.
MpegAudioEsSource* OpenMpegAudioEsSource(ByteQueue* queue, const std::atomic<int32_t>* endFlag);
void NextMpegAudioAccessUnit(void* source, mxe_access_unit* au);
// 1 with the frame's bounds, samples and rates; 0 at the end of the data
// or for a header that is not a frame.
int32_t ParseMpegAudioEsHeader(MpegAudioEsSource* source);

// Null when the data does not start with a valid AC-3 frame (nothing
// recorded: the caller's set-up fails).
Ac3EsSource* OpenAc3EsSource(ByteQueue* queue, const std::atomic<int32_t>* endFlag);
void NextAc3AccessUnit(void* source, mxe_access_unit* au);
int32_t ParseAc3EsHeader(Ac3EsSource* source);

// Either audio source; null allowed.
void CloseAudioEsSource(MpegAudioEsSource* source);
void CloseAudioEsSource(Ac3EsSource* source);
