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

// The refusals every source's start makes before a thread of the run
// starts; ends the run with the code. 1 when the job can run.
int32_t RefuseJobBeforeStart(const Mp2SettingsJob& job);

// The camera words of the source (time code, user word, date, time; -1
// where it has none) for the encoder's time-code records of this run.
void SetEncodeCameraWords(int64_t timeCode, int64_t userWord, int64_t date, int64_t time);

// Points the decode side at the MPEG video reader and decoder, and the
// encode side, the background and the progress words at the framework's
// stages.
void InstallConversionStages(Mp2JobStages& stages);
