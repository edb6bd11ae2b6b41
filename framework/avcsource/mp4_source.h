#pragma once
// An H.264 source in an MP4/MOV clip (or a numbered clip group read as one):
// the clip reader's tables turned into the units a transport stream gives,
// by a video and an audio thread under one reader thread. Opening is tried
// before the transport-stream path; a clip the parser refuses is left to it.
#include <atomic>
#include <cstdint>

#include "common/source_normalize.h"
#include "plat/thread.h"
#include "probecommon/segmented_file.h"
#include "reader/reader_state.h"

constexpr uint32_t kMp4PmtPid = 0x100, kMp4PcrPid = 0x1001, kMp4VideoPid = 0x1011,
                   kMp4AudioPid = 0x1100;

struct Mp4SourceState {
  NormalizedSource source;
  uint32_t sampleCount = 0;  // video samples: the progress total
  std::atomic<uint32_t> currentSample{0};
  uint32_t startSample = 0;
  // Absolute: the smallest presentation time among the ten samples from the
  // start sample; the audio threads begin there.
  std::atomic<int64_t> startTime{kUnknownStamp};
  // The smallest presentation time among the first 30 samples; video stamps
  // are relative to it.
  int64_t baseTime = 0;
  std::atomic<int32_t> videoEnded{1};
  std::atomic<int32_t> audioEnded{1};
  // Set by the audio thread once it knows what it delivers.
  std::atomic<uint32_t> audioStreamType{0};
  plat::Thread* videoThread = nullptr;
  plat::Thread* audioThread = nullptr;
};
extern Mp4SourceState gMp4Source;

// 1 when the clip is now being read, 0 when the source is not an MP4/MOV
// clip (or was refused earlier in the job), or an error. The decode mode,
// slot counts and flags are the caller's, set before.
int32_t OpenMp4Source(const SourceFileGroup* source, int64_t start, int32_t workers);
void CloseMp4Source();
// The end of the probe run on a clip: the job result.
int32_t EndMp4Probe();
// The current and total video sample.
void Mp4SourceProgress(int64_t* value, int64_t* total);

// The first sample to read for a requested start: negative values are
// per mille (-v - 1) of the count, others a byte position in the file.
// Clips under 60 samples start at 0; else at most count - 60, even.
uint32_t Mp4StartSample(int64_t start, uint32_t count, uint64_t fileSize);

void Mp4ReaderThread();
void Mp4VideoReadThread();
void Mp4AudioReadThread();
void Mp4LpcmReadThread();
