#pragma once
// The PCM sources of the multiplexer's MPEG audio encoders: the job's
// decoded audio, or silence until one frame after the last picture for a
// source without audio.
#include <atomic>
#include <cstdint>

#include "common/byte_queue.h"

struct mae_instance;

struct MpegAudioPcmInput {
  // Interleaved 16-bit PCM; null when the source has no audio.
  ByteQueue* pcm = nullptr;
  const std::atomic<int32_t>* producerDone = nullptr;
  bool singleChannelSource = false;
  // The right channel of a stereo pair coded as two single-channel streams,
  // with its own producer (each channel may go through its own resampler).
  ByteQueue* second = nullptr;
  const std::atomic<int32_t>* secondDone = nullptr;
};
extern MpegAudioPcmInput gMpegAudioPcmInput;

// The clock of the silent track: the pictures' frame rate and the
// encoder's sample rate, and the sample frames handed out so far.
struct SilentTrack {
  uint32_t frameRateNum = 25;
  uint32_t frameRateDen = 1;
  uint32_t sampleRate = 48000;
  uint64_t framesOut = 0;
};
extern SilentTrack gSilentTrack;

// Silence for a source without audio: n frames in the channel layout's size
// (channel word 1 single channel: 2 bytes a frame; 0 and 2: 4 bytes), or 0
// once the silent track has ended one frame after the pictures. The video
// encoder reads pictures ahead of what the multiplexer has sent, so the
// end of the pictures counts only once the silence covers their duration.
int32_t SilentPcmFrames(int32_t n, int32_t channelWord, int16_t* buffer);
// n frames of channels x 2 bytes from queue, fewer only once the producer is
// done (whole frames), 0 at the end or on a cancel. A single-channel source
// feeding two channels has each sample doubled.
int32_t TakePcmFrames(ByteQueue* queue, const std::atomic<int32_t>* done, int32_t n,
                      int32_t channels, bool expandMono, int16_t* buffer);

// A thread that codes the multiplexer's audio ahead of its pulls names its
// stop flag here (null: none); TakePcmFrames on that thread gives up its
// wait, with 0 frames, once the flag is raised.
void SetPcmWaitAbandonFlag(const std::atomic<bool>* flag);

int32_t PullMpegAudioPcm(mae_instance* instance, int16_t* buffer);
int32_t PullSecondMpegAudioPcm(mae_instance* instance, int16_t* buffer);
