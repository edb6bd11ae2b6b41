/*
 * Carries one job's settings from the probed source values to a finished output description, in
 * steps that the job driver calls through its stage functions. Completion has to run first: it
 * resets the shared Mp2SettingsJob and leaves the formats, plan, decision and probed size that the
 * picture plan and the rate step work from. The entry words travel beside that record, converted
 * to CompletionArgs, changed by the mp2 functions and stored back, so a later step sees what an
 * earlier one settled. The output step then fills the record's output description and hands the
 * driver a short summary of it.
 */
#include "job/settings_stages.h"

#include "common/job_words.h"

namespace {

// Value-initialises the record first, so a member not copied here is zero. A word that the
// completion may change needs a line both here and in StoreCompletion.
mp2::CompletionArgs CompletionArgsOf(const Mp2EntryArgs& a) {
  mp2::CompletionArgs c{};
  c.optionWord = a.optionWord;
  c.outputPreset = a.outputPreset;
  c.audioMode = a.audioMode;
  c.level = a.level;
  c.rateControl = a.rateControl;
  c.videoBitRate = a.videoBitRate;
  c.audioKbps = a.audioKbps;
  c.gopLength = a.gopLength;
  c.sourceFormat = a.sourcePictureFormat;
  c.sourceField = a.sourceFieldMode;
  c.targetFormat = a.targetPictureFormat;
  c.targetField = a.targetFieldMode;
  return c;
}

// The completed words go back into the entry words, where the later steps
// (background picture, plan, output presets) read them.
void StoreCompletion(const mp2::CompletionArgs& c, Mp2EntryArgs& a) {
  // optionWord is not copied back: it is input only, and a change to it in c would not reach the
  // entry words.
  a.outputPreset = c.outputPreset;
  a.audioMode = c.audioMode;
  a.level = c.level;
  a.rateControl = c.rateControl;
  a.videoBitRate = c.videoBitRate;
  a.audioKbps = c.audioKbps;
  a.gopLength = c.gopLength;
  a.sourcePictureFormat = c.sourceFormat;
  a.sourceFieldMode = c.sourceField;
  a.targetPictureFormat = c.targetFormat;
  a.targetFieldMode = c.targetField;
}

int32_t CompleteSettings(Mp2SettingsJob& job, Mp2EntryArgs& a, const Mp2JobSettings& first,
                         Mp2JobSettings& second, PictureNeeds& needs) {
  // Tested before the job record is touched, because calling an empty std::function would throw.
  if (!job.decodedAudio) return SetErrorInternal();
  job.formats = mp2::PictureFormatTable();
  job.plan = {};
  job.decision = {};
  job.output = {};
  // Kept in the job record because the planning step gets no settings record of its own.
  job.probedWidth = first[Mp2JobSettings::kWidth];
  job.probedHeight = first[Mp2JobSettings::kHeight];

  mp2::CompletionArgs c = CompletionArgsOf(a);
  const mp2::CompletionRecords records{first, second};
  // The three calls share c and second, so each sees what the one before wrote. Only the picture
  // step returns a code.
  mp2::CompleteAudioSettings(c, records, job.decodedAudio());
  mp2::CompleteContainerWords(c, second);
  const int32_t r = mp2::CompletePictureSettings(c, records, job.formats, job.plan, job.decision);
  // Stored before the code is tested, so the entry words change even when the completion is
  // refused; needs is filled only on success.
  StoreCompletion(c, a);
  if (r != 1) return r;
  needs.convert = job.decision.conversionNeeded;
  needs.halvingFlag = job.decision.halvingFlag;
  needs.doublingFlag = job.decision.doublingFlag;
  return 1;
}

int32_t PlanPictures(Mp2SettingsJob& job, const Mp2EntryArgs& a, const PictureNeeds& needs) {
  // The driver has loaded the still picture by now when there is a path and
  // the aspect classes need borders; a failed load has ended the job.
  const int32_t background =
      a.stillPath != nullptr &&
              mp2::NeedsBackgroundPicture(a.sourcePictureFormat, a.targetPictureFormat)
          ? 1
          : 0;
  mp2::PlanJob plan{job.formats, job.plan, job.probedWidth, job.probedHeight};
  return mp2::PlanPictureConversion(plan, a.sourcePictureFormat, a.sourceFieldMode,
                                    a.targetPictureFormat, a.targetFieldMode, background,
                                    a.resizeMode, needs.halvingFlag, needs.doublingFlag);
}

int32_t CompleteRates(Mp2SettingsJob& job, Mp2EntryArgs& a, const Mp2JobSettings& first,
                      Mp2JobSettings& second) {
  // Built again from the entry words, which by now hold what CompleteSettings stored.
  mp2::CompletionArgs c = CompletionArgsOf(a);
  const mp2::SourceRate source = job.sourceRate ? job.sourceRate() : mp2::SourceRate{};
  const int32_t r = mp2::CompleteRateAndLevel(c, {first, second}, job.decision, source);
  StoreCompletion(c, a);
  return r;
}

int32_t BuildOutput(Mp2SettingsJob& job, const Mp2EntryArgs& a, const Mp2JobSettings& settings,
                    const char* outputPath, bool audioPresent, bool pcmSplit,
                    OutputSummary& summary) {
  mp2::OutputStreamParams& out = job.output;
  int32_t r = mp2::BuildOutputStreamParams(out, settings, outputPath, 1, audioPresent ? 1 : 0,
                                           pcmSplit ? 1 : 0);
  if (r != 1) return r;
  // Every preset in this range takes the HDV path and skips the pulldown step; only 1440x1080
  // passes 2, the others pass 1.
  if (a.outputPreset >= kPresetHdv720OrLess && a.outputPreset <= kPresetHdv1440x1080) {
    r = mp2::ApplyHdvOutputPreset(out, a.outputPreset == kPresetHdv1440x1080 ? 2 : 1);
  } else if ((a.optionWord & 1) == 0 ||
             (a.pulldownMode != 0 && a.targetFieldMode == mp2::kFieldProgressive &&
              out.frameRateCode < 6)) {
    // With option bit 0 clear this runs whatever the mode, even 0. With the bit set it needs a
    // nonzero mode, a progressive target and a rate code below 6, which means at most 30 frames
    // per second: code 4 qualifies, code 7 does not.
    r = mp2::ApplyPulldownMode(out, a.pulldownMode);
  }
  // When neither branch ran, r is still the 1 from the build step.
  if (r != 1) return r;
  // Read only now, so that the summary shows what the preset or pulldown step left in out.
  summary.frameRateCode = out.frameRateCode;
  summary.gopLength = out.gopSourcePictures;
  summary.targetWidth = out.width;
  summary.targetHeight = out.height;
  summary.pulldownFlag = out.pulldownFlag;
  return 1;
}

}  // namespace

namespace {
// Not owned; a later install replaces it.
Mp2SettingsJob* gInstalledSettingsJob = nullptr;
}

Mp2SettingsJob* InstalledSettingsJob() { return gInstalledSettingsJob; }

void InstallSettingsStages(Mp2JobStages& stages, Mp2SettingsJob& job) {
  // Each closure copies this pointer, so all four steps work on the same record, also after this
  // function has returned.
  Mp2SettingsJob* j = &job;
  gInstalledSettingsJob = j;
  stages.completeSettings = [j](Mp2EntryArgs& a, const Mp2JobSettings& first,
                                Mp2JobSettings& second, PictureNeeds& needs) {
    return CompleteSettings(*j, a, first, second, needs);
  };
  stages.planPictureConversion = [j](const Mp2EntryArgs& a, const PictureNeeds& needs) {
    return PlanPictures(*j, a, needs);
  };
  stages.completeRates = [j](Mp2EntryArgs& a, const Mp2JobSettings& first, Mp2JobSettings& second) {
    return CompleteRates(*j, a, first, second);
  };
  stages.buildOutputSettings = [j](const Mp2EntryArgs& a, Mp2JobSettings& settings,
                                   const char* outputPath, bool audioPresent, bool pcmSplit,
                                   OutputSummary& summary) {
    return BuildOutput(*j, a, settings, outputPath, audioPresent, pcmSplit, summary);
  };
}
