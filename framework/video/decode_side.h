#pragma once
// The decode side of a conversion run, started and stopped as a whole: the
// stream reader, the start alignment to the first video stamp, the video
// decoder and the audio decoder of the source's audio kind.
#include <cstdint>
#include <functional>

#include "probecommon/segmented_file.h"

struct DecodeSideAudio {
  // Starts and stops the decoder of the source's audio kind; absent when the
  // source has no audio the job decodes.
  std::function<int32_t()> start;
  std::function<void()> stop;
  // The decoded audio's sample rate.
  std::function<int32_t()> sampleRate;
};
extern DecodeSideAudio gDecodeSideAudio;

// Pictures and samples between the job's first video stamp and this run's.
extern uint32_t gStartFrame;
extern uint32_t gStartSample;
// The first video stamp of the probe run (90 kHz), left by the report.
extern int64_t gBaseStamp;

// Worker count 0: the sequential decoder; more: that many GOP decode
// workers. 1 or the first recorded result.
int32_t StartDecoding(const SourceFileGroup* source, int64_t start, int32_t workers);
int32_t StartSequentialDecoding(const SourceFileGroup* source, int64_t start);
// The result of closing the reader.
int32_t StopDecoding();
