#pragma once
// The records that the settings functions read and fill: the job's settings
// words (job/job_settings.h), the stream information sent to the host
// (common/source_stream_info.h) and the part of the decoded audio format
// that the completion needs.
#include <cstdint>

#include "common/host_callback.h"
#include "common/source_stream_info.h"
#include "job/job_settings.h"
#include "probecommon/job_error.h"

namespace mp2 {

constexpr int32_t kResultOk = 1;
constexpr int32_t kErrorInvalidParameter = -10;

// Word 30 of Mp2JobSettings for a variable bit rate.
constexpr int32_t kVariableRateMarker = 0xFFFF;

// Records -10 in the job result word unless an earlier failure holds it.
inline int32_t RecordInvalidParameter() { return SetJobError(kErrorInvalidParameter); }

// The part of the job's decoded audio format that the completion reads.
struct DecodedAudioFormat {
  int32_t pcmSplit;       // the stereo pair goes out as two mono streams
  int32_t sourceBitRate;  // bit/s
  int32_t channelCount;   // channels delivered; 0 = none
};

}  // namespace mp2
