#pragma once
// The settings steps of a job in the driver's seams: completion of the
// settings and of the rates, the picture-conversion plan and the output
// record with its HDV preset or pulldown mode. What these steps hand each
// other between seams lives in one record per job.
#include <cstdint>
#include <functional>

#include "job/job_stages.h"
#include "settings/output_stream_params.h"
#include "settings/picture_plan.h"
#include "settings/settings_completion.h"

struct Mp2SettingsJob {
  // The decoded audio format the completion reads; without it the
  // completion fails the job as a missing stage.
  std::function<mp2::DecodedAudioFormat()> decodedAudio;
  // What the report found of the source's rate; without it the header's
  // rate counts as the source's.
  std::function<mp2::SourceRate()> sourceRate;

  // Filled afresh by every run: the free formats take each source's size.
  mp2::PictureFormatTable formats;
  mp2::PicturePlan plan{};
  mp2::PictureDecision decision{};
  // The output description the encoders and the multiplexer read; its
  // output path points at the driver's buffer for the run.
  mp2::OutputStreamParams output{};
  int32_t probedWidth = 0;
  int32_t probedHeight = 0;
};

// Points the completion, plan, rate and output seams of stages at job's
// steps. job must outlive every run through stages; it serves one run at a
// time.
void InstallSettingsStages(Mp2JobStages& stages, Mp2SettingsJob& job);
// The job record InstallSettingsStages was last given, for the stages that
// read the completed settings (the encode side); null before.
Mp2SettingsJob* InstalledSettingsJob();
