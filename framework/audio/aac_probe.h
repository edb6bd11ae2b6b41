#pragma once
// AAC sources: the probe of the stream's first frames (format, decoder code
// and bit rate) and the layout the job delivers.
#include <cstdint>

#include "aac/aaccodec.h"
#include "audio/aac_decode_job.h"

// Reads the first frame (from a program config element's frame when the
// header gives configuration 0), checks that the decoder takes the stream
// and measures its bit rate; takes the frames it reads out of the queue.
// 1, or 0 when the stream cannot be decoded.
int32_t ProbeAacStream(AacDecodeJob* job);

// What a constant-rate stream's buffer fullness tells of its rate, between
// two frames, kept in the decoder's user record.
struct AacRateEstimate {
  AdtsHeader header{};  // the frame being decoded
  int32_t previousFullness = -1;
  int32_t bitRate = -1;
  bool set = false;
};
// Per-block callback of the decoder during the probe; always 0.
int32_t AacBitRateEstimate(aac_dec* decoder, const AacElementList* list);
// bit/s of frames whose lengths add to bytes over samples at rate, rounded
// to 1,000.
int32_t AacMeasuredBitRate(int64_t bytes, int64_t samples, int32_t rate);

// Fixes the decoded format from the audio queue's first frames; -39 when
// they are not a stream the decoder takes. The job's result.
int32_t ProbeAacFormat();
void ChooseAacDecodeLayout(const AacDecodeJob* job);
