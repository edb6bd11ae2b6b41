#pragma once
// The decoding run of an AAC source: the decoder thread that hands each
// ADTS frame's raw block to aaccodec and delivers the PCM it gives.
#include <cstddef>
#include <cstdint>

#include "aac/aaccodec.h"
#include "audio/aac_decode_job.h"

// Decodes the audio queue's frames to their end. 1, or 0 when a header is
// invalid, a frame does not decode or the decoder cannot be made.
int32_t AacDecodeRun(AacDecodeJob* job);
// The decoder's output function: converts the frame its slot holds and
// hands it to the job's sink; a block whose memory fails goes out as
// silence of the same length (-2 recorded). Always 0.
int32_t AacPcmOut(aac_dec* decoder, void** slot);
// Delivers a block after the frames still to drop (gAacDelivery).
int32_t AacPcmSink(AacDecodeJob* job, const uint8_t* pcm, int32_t frames);

// The allocation of AacPcmOut's blocks; tests make it fail.
extern void* (*gAacPcmBlockAllocate)(size_t bytes);

// 1 or the job's stored result.
int32_t StartAacDecoder();
void StopAacDecoder();
