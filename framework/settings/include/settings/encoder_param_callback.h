#pragma once
// EncoderParamCallback: the job's hook while the stream information is
// reported. It hands every call to the host first, then fills the job's
// first settings record with the source's values and the default encoder
// settings, and installs the host's own callback as the job's hook.
#include <cstdint>

#include "settings/job_records.h"
#include "settings/source_rate.h"
#include "streamprobe/stream_probe_info.h"

namespace mp2 {

// What the callback needs of its job besides the settings record; the job
// passes it as the callback's context.
struct EncoderParamContext {
  Mp2JobSettings* settings;             // the first record; word 14 = entry word 7 / 400
  const StreamProbeInfo* probeInfo;     // the job's probe record
  int32_t aspectX, aspectY;             // the job's aspect pair before the host's call
  int32_t displayWidth, displayHeight;  // the job's display pair, or 0, 0
  int64_t sourceBytes;                  // size of the source in bytes
  int32_t patPrograms;                  // programs in the transport stream's PAT
  bool transportSource;                 // the source is a transport stream
  int32_t foundPids[4];                 // PMT, PCR, video, audio PIDs the demultiplexer found
  HostCallback hostFunction;            // the host's callback and context
  void* hostContext;
  HostCallback* hookFunction;  // the job's hook words, set to the host's at the end
  void** hookContext;
  SourceRate* sourceRate;  // when not null, what the source's rate was found to be
};

int32_t EncoderParamCallback(int32_t kind, void* value, void* info, void* context);

// Bit-rate index of the MPEG audio header for a source rate and channels.
int32_t AudioBitRateIndexFor(int32_t kbps, int32_t channels);

}  // namespace mp2
