#pragma once
// The job's AAC stream as the probe found it and the decoding run uses it.
#include <cstdint>

#include "audio/aac_tables.h"
#include "audio/adts_frame.h"
#include "audio/pcm_delivery.h"

struct AacDecodeJob;
// Receives each converted block; returns the frames taken, 0 when the job
// stopped.
using AacPcmSinkFn = int32_t (*)(AacDecodeJob* job, const uint8_t* pcm, int32_t frames);

struct AacDecodeJob {
  // The stream's first header; the probe puts the measured bit rate (bit/s)
  // in the buffer-fullness word and the decoder's channel-configuration
  // code in the channel-configuration word.
  AdtsHeader header{};
  int32_t planeMap[kAacPositions] = {};
  int32_t planeOrder[kAacPositions] = {};
  int32_t channelCount = 0;
  int32_t bitsPerSample = 16;
  AacPcmSinkFn sink = nullptr;
};
extern AacDecodeJob gAacDecodeJob;
// The start alignment of the running decoder: the frames still to drop.
extern PcmDelivery gAacDelivery;
