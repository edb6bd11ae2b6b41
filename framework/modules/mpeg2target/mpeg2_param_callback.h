#pragma once
// Mpeg2ParamCallback: the job's hook while an H.264 source's stream
// information is reported. It hands every call on first, then makes up the
// MPEG-2 description of the output (sequence words, rate and level, audio
// header words, encoder defaults, PIDs) in the job's first settings record
// from the report, and makes the forwarding callback the job's hook.
#include <cstdint>

#include "settings/job_records.h"

namespace mp2 {

struct Mpeg2ParamContext {
  Mp2JobSettings* settings;  // the first record; word 14 = entry word 7 / 400
  int64_t sourceBytes;       // every file of the source together
  // The source's sample-aspect pair, or 0, 0.
  int32_t sampleAspectX, sampleAspectY;
  // The PMT, PCR, video and audio PIDs the demultiplexer found; an MP4/MOV
  // source has none and leaves them to the completion's defaults.
  bool pidsFound;
  int32_t foundPids[4];
  HostCallback forwardFunction;  // the host's callback and context
  void* forwardContext;
  HostCallback* hookFunction;  // the job's hook words, set to the forwarding pair at the end
  void** hookContext;
};

int32_t Mpeg2ParamCallback(int32_t kind, void* value, void* info, void* context);

// The output's video bit/s for a source record and the factor word (entry
// word 7 / 400): a multiple of the source's rate, capped at 80,000,000;
// 0 when the source has no rate and none can be measured.
int64_t Mpeg2OutputRate(const SourceStreamInfo& source, int32_t factorWord, int64_t sourceBytes);

// The MPEG-2 level code (4 High, 6 High-1440, 8 Main) for the size, the
// frame_rate_code and the output rate.
int32_t Mpeg2OutputLevel(int32_t width, int32_t height, int32_t frameRateCode, int64_t rate);

// Layer II bit-rate index of a source audio rate given in exact kbit/s.
int32_t Mpeg2AudioBitRateIndex(int32_t kbps, int32_t channels);

}  // namespace mp2
