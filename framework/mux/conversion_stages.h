#pragma once
// The decode and encode sides of a conversion in the job driver's seams:
// sequential decoding, the direct picture path, the sequential encoder and
// the multiplexer. Jobs that need a stage this build lacks are refused
// before any thread of the run starts.
#include "job/job_stages.h"
#include "job/settings_stages.h"

struct ConversionRefusalInput {
  int32_t audioMode = 0;
  int32_t audioSourceKind = 0;  // AudioSourceKindValue
  int32_t sourceSampleRate = 0;
  int32_t sourceWidth = 0;
  int32_t sourceHeight = 0;
  bool planMaps = false;
  int32_t pictureStageMode = 0;
};
// 1, -10 for what needs a stage not built yet (the four-channel and
// Layer III encoders), -15 for source audio
// whose decoder is not built (AC-3, AAC, LPCM). Records the code.
int32_t RefuseUnbuiltConversion(const ConversionRefusalInput& in);

void InstallConversionStages(Mp2JobStages& stages);
