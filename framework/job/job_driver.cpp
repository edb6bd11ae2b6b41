#include "job/job_driver.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/job_timeline.h"
#include "common/job_words.h"
#include "common/source_normalize.h"
#include "job/arg_rules.h"
#include "job/output_check.h"
#include "job/partial_output.h"
#include "plat/clock.h"
#include "probecommon/job_error.h"

std::atomic<int32_t> gJobResizeMode{0};
std::atomic<int32_t> gJob24p{0};
std::atomic<int32_t> gAudioEnabled{0};
std::atomic<int32_t> gCameraMetadataWanted{0};
std::atomic<int32_t> gFrameSlotMode{0};
std::atomic<int32_t> gEncodeSampleRate{0};
std::atomic<int32_t> gPcmSplit{0};
std::atomic<int32_t> gJobAudioMode{0};

namespace {

// The stage was not provided: nothing can do its work.
int32_t MissingStage() { return SetErrorInternal(); }

// Ends the job after a step that did not give 1: the first failure
// recorded, or the step's own code when it recorded none, so that a failed
// step is never reported as success.
int32_t Failed(int32_t r) {
  int32_t recorded = GetJobResult();
  if (recorded != 1) return recorded;
  return SetJobError(r < 0 ? r : -99);
}

// Frees the background picture on every exit once it may have been loaded.
struct BackgroundGuard {
  const Mp2JobStages& stages;
  bool armed = false;
  ~BackgroundGuard() {
    if (armed && stages.freeBackground) stages.freeBackground();
  }
};

// The result word takes a value directly, replacing a failure recorded
// earlier: the cancel result and the reset before the retry.
void StoreJobResult(int32_t code) { StoreJobError(code); }

// Sleeps up to ms, in short steps so that the end of the run is seen at
// once: the host's progress keeps its period, and the job's end waits for
// no rest of a period.
void SleepWhileRunning(uint32_t ms) {
  constexpr uint32_t kStepMs = 10;
  for (uint32_t slept = 0; slept < ms && gJobState.load() <= kJobRunning; slept += kStepMs) {
    plat::sleepMs(std::min(kStepMs, ms - slept));
  }
}

void StopEverything(const Mp2JobStages& st, bool audioPresent, int32_t audioMode) {
  {
    job_timeline::Span stopping("stop-video");
    if (st.stopVideoEncode) st.stopVideoEncode();
  }
  {
    job_timeline::Span stopping("stop-decoding");
    if (st.stopDecoding) st.stopDecoding();
  }
  job_timeline::Span stopping("stop-audio");
  if (audioPresent) {
    if (audioMode == kAudioAc3Stereo && st.stopAc3Encoder) st.stopAc3Encoder();
    if (audioMode == kAudioFourChannelMpeg && st.stopMpegAudioEncoder) st.stopMpegAudioEncoder();
  }
}

// Steps 1 to 8 of the run: start everything, report progress until the job
// leaves the running state, stop everything.
void RunOnce(const Mp2JobStages& st, const NormalizedSource& source, const Mp2EntryArgs& a,
             bool audioPresent, int32_t decodeWorkers, int32_t encodeWorkers, int32_t runsFactor) {
  gFrameSlotMode = 1;
  int32_t started = 0;
  {
    job_timeline::Span starting("start-decoding");
    started =
        st.startDecoding ? st.startDecoding(source.group(), 0, decodeWorkers) : MissingStage();
  }
  if (started == 1) {
    EncodeInputDescriptor descriptor;
    descriptor.videoQueue = st.videoQueue ? st.videoQueue() : nullptr;
    descriptor.decodersDone = &gDecodersDone;
    bool audioStarted = true;
    if (audioPresent && (a.audioMode == kAudioAc3Stereo || a.audioMode == kAudioFourChannelMpeg)) {
      bool ac3 = a.audioMode == kAudioAc3Stereo;
      const auto& start = ac3 ? st.startAc3Encoder : st.startMpegAudioEncoder;
      AudioEncoderStart encoder;
      int32_t r = start ? start(a.audioKbps * 1000, encoder) : MissingStage();
      if (r != 1) {
        gJobState = kJobStoppedByError;
        audioStarted = false;
      } else {
        descriptor.encodedAudioQueue = encoder.queue;
        descriptor.audioEncoderDone = encoder.done;
        descriptor.audioStreamType = ac3 ? 3 : 2;
        if (st.disableMuxAudio) st.disableMuxAudio();
      }
    }
    if (audioStarted) {
      int32_t r = 0;
      {
        job_timeline::Span starting("start-video");
        r = st.startVideoEncode ? st.startVideoEncode(encodeWorkers, runsFactor, descriptor)
                                : MissingStage();
      }
      if (r != 1) {
        gJobState = kJobStoppedByError;
      } else {
        for (;;) {
          uint32_t kilobytes = 0;
          uint32_t sizeKilobytes = 0;
          if (st.progress) {
            st.progress(&kilobytes, &sizeKilobytes);
          } else {
            uint64_t read = st.sourceBytesRead ? st.sourceBytesRead() : 0;
            uint64_t size = st.sourceSize ? st.sourceSize() : 0;
            kilobytes = static_cast<uint32_t>(read / 1024);
            sizeKilobytes = static_cast<uint32_t>(size / 1024);
          }
          HostHook host = gHostCallback;
          if (host.function != nullptr &&
              host.function(kHostProgress, &kilobytes, &sizeKilobytes, host.context) == 0) {
            gCancelFlag = 1;
          }
          if (gJobState > kJobRunning) break;
          SleepWhileRunning(st.timing.progressMs);
        }
      }
      while (gJobState == kJobRunning) plat::sleepMs(st.timing.waitMs);
      // The decoders see the state and end on their own; their stop joins
      // them. A bound keeps a decode side that never set its flag from
      // holding the job.
      job_timeline::Span waiting(gDecodersDone == 0 ? "wait-decoders-done" : nullptr);
      const uint32_t step = std::clamp<uint32_t>(st.timing.waitMs, 1, 10);
      for (uint32_t waited = 0; gDecodersDone == 0 && waited < st.timing.decodersEndMs;
           waited += step) {
        plat::sleepMs(step);
      }
      if (gJobState == kJobCancelled) StoreJobResult(-1);
    }
  }
  // A start that failed without ending the run ends it here: the threads
  // any stage started leave once the state is no longer starting or
  // running, and every stop then finds them gone.
  if (gJobState.load() <= kJobRunning) gJobState = kJobStoppedByError;
  StopEverything(st, audioPresent, a.audioMode);
}

}  // namespace

bool RerunDecodingSequentially(int32_t result, WorkerPlan& plan) {
  if (result != -32 || plan.decodeWorkers == 0) return false;
  plan.decodeWorkers = 0;
  return true;
}

uint32_t DurationSeconds(uint32_t frames, int32_t code) {
  static const uint32_t kNum[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
  static const uint32_t kDen[9] = {0, 1001, 1, 1, 1001, 1, 1, 1001, 1};
  if (code < 1 || code > 8) return 0;
  return static_cast<uint32_t>(uint64_t(frames) * kDen[code] / kNum[code]);
}

namespace {

// The record covers the whole entry, the probe and the output's creation
// and commit included, and is written on every way out.
struct TimelineGuard {
  TimelineGuard() {
    job_timeline::BeginJob();
    job_timeline::NameThread("job");
  }
  ~TimelineGuard() { job_timeline::EndJob(); }
};

}  // namespace

int32_t RunMp2Job(const Mp2EntryArgs& args, const Mp2JobStages& st) {
  TimelineGuard timeline;
  Mp2EntryArgs a = args;
  std::optional<job_timeline::Span> before(std::in_place, "before-run");

  // 1. Job words and hook.
  gHostCallback = HostHook{a.callback, a.context};
  // Every job starts from the words' start values, whatever an earlier job
  // of the process left in them.
  ResetJobWords();
  Mp2JobSettings first;
  // The parameter callback sees the stream information first and then
  // hands the hook to the host.
  gHostHook =
      st.parameterCallback != nullptr ? HostHook{st.parameterCallback, &first} : gHostCallback;
  gJobResizeMode = ResizeModeIndex(a.resizeMode);

  // 2. The source.
  NormalizedSource source;
  if (NormalizeSourceSpec(a.source, &source) == 0) return SetErrorOpenInput();

  // 3, 4. Words before probing.
  int32_t pcmSplit = 0;
  ApplyPreProbeRules(a, &pcmSplit, st.requestAudioDecodeFormat);
  gPcmSplit = pcmSplit;
  const bool hdvPreset = a.outputPreset >= kPresetHdv720OrLess && a.outputPreset <= 5;
  first[Mp2JobSettings::kBitRate400] = a.videoBitRate / 400;
  gAudioEnabled = 1;
  gCameraMetadataWanted = 1;

  // 5. Probe and report.
  int32_t r = 0;
  {
    job_timeline::Span probing("probe");
    r = st.reportStreamInfo ? st.reportStreamInfo(source.group(), first) : MissingStage();
  }
  if (r != 1) return Failed(r);
  // The probe keeps the split pair only for a 16-bit stereo source.
  pcmSplit = gPcmSplit;

  // 6 to 8. Complete the settings.
  Mp2JobSettings settings = first;
  ApplyPostProbeRules(a, settings,
                      DecodedChannels{st.decodedChannelCount, st.clearDecodedChannels});
  PictureNeeds needs;
  r = st.completeSettings ? st.completeSettings(a, first, settings, needs) : MissingStage();
  if (r != 1) return Failed(r);
  gJobAudioMode = a.audioMode;

  // 9. Background picture and conversion plan.
  BackgroundGuard background{st};
  if (needs.convert) {
    background.armed = true;
    if (a.stillPath != nullptr && st.loadBackground) {
      r = st.loadBackground(a, settings);
      if (r != 1) return Failed(r);
    }
    if (a.outputPath == nullptr) return 1;
    r = st.planPictureConversion ? st.planPictureConversion(a, needs) : MissingStage();
    if (r != 1) return Failed(r);
  }

  // 10 to 16. Rates, audio, output settings.
  r = st.completeRates ? st.completeRates(a, first, settings) : MissingStage();
  if (r != 1) return Failed(r);
  bool audioPresent = true;
  if ((a.outputPreset == kPresetProgramStream || a.outputPreset == kPresetTransportStream) &&
      (st.decodedChannelCount ? st.decodedChannelCount() : 0) == 0) {
    audioPresent = false;
  }
  if (st.snapshotStreamFormat) st.snapshotStreamFormat();
  gEncodeSampleRate = 0;
  if (audioPresent && a.audioMode == kAudioFourChannelMpeg && hdvPreset) gEncodeSampleRate = 48000;
  char outputPath[kFullPathCapacity] = {};
  OutputSummary output;
  r = st.buildOutputSettings
          ? st.buildOutputSettings(a, settings, outputPath, audioPresent, pcmSplit != 0, output)
          : MissingStage();
  if (r != 1) return Failed(r);
  gJob24p = output.pulldownFlag;
  if (a.outputPath == nullptr) return 1;

  // 17. The output can be created and is not the source. The stages write
  // under a temporary name, which takes the final one only on success; it
  // is removed on every other way out of the job.
  if (TestOutputPath(a.outputPath, source, outputPath, sizeof outputPath) != 1) {
    return GetJobResult();
  }
  PartialOutput partial;
  {
    job_timeline::Span creating("create-output");
    const std::string finalPath(outputPath);
    if (partial.Create(finalPath.c_str(), outputPath, sizeof outputPath) != 1) {
      return GetJobResult();
    }
  }

  // 18, 19. Workers.
  uint32_t seconds = DurationSeconds(
      static_cast<uint32_t>(settings[Mp2JobSettings::kDurationFrames]), output.frameRateCode);
  WorkerSizingInput sizing;
  if (seconds <= 1) {
    a.decodeWorkers = a.encodeWorkers = a.runsFactor = 0;
    sizing.shortClip = true;
  }
  sizing.decodeWord = a.decodeWorkers;
  sizing.encodeWord = a.encodeWorkers;
  sizing.runsWord = a.runsFactor;
  sizing.optionWord = a.optionWord;
  sizing.targetWidth = output.targetWidth;
  sizing.targetHeight = output.targetHeight;
  sizing.gopLength = output.gopLength;
  sizing.machine = st.machine ? st.machine() : CurrentMachine();
  WorkerPlan plan = st.planWorkers ? st.planWorkers(sizing) : SizeWorkers(sizing);
  // Until groups of pictures can be handled in parallel, automatic sizing
  // keeps to the sequential paths and an explicit count is refused.
  if (!st.parallelDecode && plan.decodeWorkers != 0) {
    if (!plan.automatic) return SetErrorInvalidParameter();
    plan.decodeWorkers = 0;
  }
  if (!st.parallelEncode && plan.encodeWorkers != 0) {
    if (!plan.automatic) return SetErrorInvalidParameter();
    plan.encodeWorkers = 0;
  }

  // 20. Run, with one rerun when the stages' rule asks for it after a
  // failed first run. A cancel is never run again.
  bool retryLeft = true;
  before.reset();
  for (;;) {
    {
      job_timeline::Span run("run");
      RunOnce(st, source, a, audioPresent, plan.decodeWorkers, plan.encodeWorkers, plan.runsFactor);
    }
    const int32_t result = GetJobResult();
    if (!retryLeft || result == 1 || result == -1 || gJobState == kJobCancelled) break;
    retryLeft = false;
    if (!(st.rerun ? st.rerun(result, plan) : RerunDecodingSequentially(result, plan))) break;
    StoreJobResult(0);
    gJobState = kJobStarting;
    gCancelFlag = 0;
    // The rerun writes the whole output again: nothing of the first
    // attempt may stay before or after what it writes.
    if (partial.Truncate() != 1) break;
    SendHostText("\nRetrying...\n");
  }
  if (GetJobResult() == 1) {
    job_timeline::Span committing("commit-output");
    partial.Commit();
  }
  return GetJobResult();
}
