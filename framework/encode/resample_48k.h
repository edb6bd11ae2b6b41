#pragma once
// Linear-interpolation resampling of the decoded PCM to 48 kHz, for the
// encoders that code only that rate. The block pair is the exact ratio of
// the two rates, so the output keeps time with the source over any length.
#include <atomic>
#include <cstdint>

#include "common/byte_queue.h"

// Input frames of one block and the output frames they give.
struct ResampleBlocks {
  int32_t input = 0;
  int32_t output = 0;
};
// Rates that are a multiple of 320 Hz take 150 output frames a block;
// every other rate takes its ratio to 48,000 in lowest terms (44,100:
// 147 to 160). {0, 0} for a rate of 0 or less.
ResampleBlocks ResampleBlocksOf(int32_t sampleRate);

// Interpolates output frames k = 0, 1, ... of one block from the interleaved
// input frames 0 .. n (n + 1 frames): frame k lies k x input / output of the
// way in; stops before the first k whose left frame is n or beyond, and
// after blocks.output frames. 16- and 24-bit samples in integers, 32-bit as
// float. The frames written.
int32_t ResampleBlock(const uint8_t* in, int32_t n, const ResampleBlocks& blocks, int32_t bits,
                      int32_t channels, uint8_t* out);

// What the resampler thread reads and how its frames are made.
struct ResamplerInput {
  ByteQueue* source = nullptr;
  const std::atomic<int32_t>* sourceDone = nullptr;
  int32_t sampleRate = 0;
  int32_t bits = 16;
  int32_t channels = 2;
};

extern ByteQueue* gResampledPcmQueue;
extern std::atomic<int32_t> gResamplerDone;

// Creates the ResampledPcmQueue (half a second of 48 kHz frames of the
// input's size), clears ResamplerDone and starts the thread. 1, or the
// stored result with ResamplerDone left set.
int32_t StartResampler(const ResamplerInput& input);
// Waits for the thread's end and destroys the queue; nothing when none runs.
void StopResampler();
bool ResamplerRunning();

// A second resampler beside the first, with its own queue and end flag:
// for the right channel of a stereo pair coded as two single-channel
// streams.
extern ByteQueue* gSecondResampledPcmQueue;
extern std::atomic<int32_t> gSecondResamplerDone;
int32_t StartSecondResampler(const ResamplerInput& input);
void StopSecondResampler();

// The thread's body, for a caller that runs it on its own thread: into the
// ResampledPcmQueue with ResamplerDone, or into `out`, setting `done` at
// the end.
void ResampleAudioTo48kThread(const ResamplerInput& input);
void ResampleAudioTo48kThread(const ResamplerInput& input, ByteQueue* out,
                              std::atomic<int32_t>& done);
