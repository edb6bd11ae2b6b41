#include "run_hdtomp2par.h"

#include "audio/audio_source_kind.h"
#include "audio/decoded_audio_format.h"
#include "avcsource/avc_gop_decode.h"
#include "avcsource/avc_picture_source.h"
#include "avcsource/avc_source.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/avc_sps.h"
#include "avcsource/avc_stream_report.h"
#include "avcsource/avc_view_mode.h"
#include "avcsource/decode_output.h"
#include "avcsource/source_camera_words.h"
#include "camprobe/mp4_probe.h"
#include "common/job_words.h"
#include "job/job_driver.h"
#include "job/settings_stages.h"
#include "mpeg2target/hdtomp2par_rerun.h"
#include "mpeg2target/hdtomp2par_workers.h"
#include "mpeg2target/mpeg2_param_callback.h"
#include "mux/conversion_stages.h"
#include "probe/probe_stages.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/picture_stage.h"
#include "video/video_picture.h"

namespace {

Mp2SettingsJob gSettingsJob;
// The entry's video bit rate of the running job: at most 100,000 asks for
// a multiple of the source's rate.
int32_t gEntryVideoBitRate = 0;
int32_t gRequestedViewMode = 3;
// The source's start ran in this run: only then is there a source to stop
// (its stop waits for decoders that a refused start never had).
bool gSourceStarted = false;

// What the demultiplexer and the parameter sets know once the report
// runs: the source's size, its PIDs and its sample aspect.
void CompleteParamContext(const SourceStreamInfo& record, void* context) {
  auto* c = static_cast<mp2::Mpeg2ParamContext*>(context);
  const StreamReaderState& r = gReader;
  c->sourceBytes = r.fileSize;
  c->pidsFound = gAvcSource.isMp4 == 0;
  if (c->pidsFound) {
    c->foundPids[0] = static_cast<int32_t>(r.pmtPid);
    c->foundPids[1] = static_cast<int32_t>(r.pcrPid);
    c->foundPids[2] = static_cast<int32_t>(r.videoPid);
    c->foundPids[3] = static_cast<int32_t>(r.audioPid.load());
  }
  if (record.avcSps != nullptr && record.avcSps->aspect_ratio_info_present_flag != 0) {
    c->sampleAspectX = record.avcSps->sar_width;
    c->sampleAspectY = record.avcSps->sar_height;
  }
}

int32_t ReportStage(const void* source, Mp2JobSettings& first) {
  gDecodedAudio.pcmSplit = gPcmSplit.load();
  mp2::Mpeg2ParamContext context{};
  context.settings = &first;
  context.forwardFunction = gHostCallback.function;
  context.forwardContext = gHostCallback.context;
  context.hookFunction = &gHostHook.function;
  context.hookContext = &gHostHook.context;
  gHostHook = HostHook{mp2::Mpeg2ParamCallback, &context};
  // Each job starts from its own source: nothing of an earlier job's
  // stream, geometry or view mode carries over.
  ResetReaderForJob();
  ResetAvcSourceWords();
  ClearSequenceInfo();
  gAvcViewMode = gRequestedViewMode;
  gAvcCameraMetadata = gCameraMetadataWanted.load();
  int32_t r = ReportAvcStreamInfo(static_cast<const SourceFileGroup*>(source), CompleteParamContext,
                                  &context);
  // The context lives only for this call.
  gHostHook = gHostCallback;
  gPcmSplit = gDecodedAudio.pcmSplit;
  if (r != 1) return r;
  // A source without a rate of its own and without a duration to measure
  // one over leaves nothing to take a multiple of: refused here rather
  // than by the encoder once the run has started.
  if (gEntryVideoBitRate <= 100000 && first[Mp2JobSettings::kBitRate400] == 0)
    return SetErrorInvalidParameter();
  return 1;
}

int32_t StartStage(const void* source, int64_t start, int32_t workers) {
  gSourceStarted = false;
  Mp2SettingsJob* job = InstalledSettingsJob();
  if (job == nullptr) return SetErrorInternal();
  // The source's start runs the decoder of its audio kind.
  const int32_t kind = gAudioSourceKind.load();
  if (RefuseJobBeforeStart(*job) != 1) return GetJobResult();
  gInstalledAudioDecoder = job->output.audioSwitch != 0 ? kind : kAudioSourceNone;
  const SourceCameraWords& camera = gSourceCameraWords;
  SetEncodeCameraWords(camera.timeCode, camera.userWord, camera.date, camera.time);
  InstallAvcPictureSource();
  const uint64_t at = static_cast<uint64_t>(start);
  gSourceStarted = true;
  return StartAvcSource(static_cast<const SourceFileGroup*>(source), static_cast<int32_t>(at),
                        static_cast<int32_t>(at >> 32), workers);
}

WorkerPlan PlanWorkers(const WorkerSizingInput& sizing) {
  WorkerSizingInput in = sizing;
  if (const Mp2SettingsJob* job = InstalledSettingsJob()) {
    in.sourceWidth = job->probedWidth;
    in.sourceHeight = job->probedHeight;
  }
  return mp2::SizeHdToMp2ParWorkers(in);
}

// The marks are read once every stage of the run has stopped.
bool Rerun(int32_t result, WorkerPlan& plan) {
  Mp2SettingsJob* job = InstalledSettingsJob();
  if (job == nullptr) return false;
  const mp2::RerunMarks marks{gAvcSource.fieldPairingFailed.load() != 0, gAvcGopRetry.load() != 0};
  return mp2::NextHdToMp2ParPlan(result, marks, plan, &job->output.videoSwitch);
}

void Progress(uint32_t* value, uint32_t* total) {
  int64_t v = 0;
  int64_t t = 0;
  AvcSourceProgress(&v, &t);
  *value = static_cast<uint32_t>(v);
  *total = static_cast<uint32_t>(t);
}

Mp2JobStages MakeModuleStages() {
  Mp2JobStages stages;
  Mp2JobStages* s = &stages;
  InstallProbeStages(*s);
  gSettingsJob.decodedAudio = [] {
    return mp2::DecodedAudioFormat{gDecodedAudio.pcmSplit, gDecodedAudio.sourceBitRate,
                                   gDecodedAudio.channelCount};
  };
  InstallSettingsStages(*s, gSettingsJob);
  InstallConversionStages(*s);
  s->reportStreamInfo = ReportStage;
  s->startDecoding = StartStage;
  s->stopDecoding = [] {
    if (gSourceStarted) StopAvcSource();
    gSourceStarted = false;
  };
  s->sourceBytesRead = nullptr;
  s->sourceSize = nullptr;
  s->progress = Progress;
  s->planWorkers = PlanWorkers;
  s->rerun = Rerun;
  s->parallelDecode = true;
  s->parallelEncode = true;
  return stages;
}

const Mp2JobStages& ModuleStages() {
  static const Mp2JobStages stages = MakeModuleStages();
  return stages;
}

}  // namespace

int32_t RunHdToMp2Par(const Mp2EntryArgs& args) {
  gRequestedViewMode = ViewModeFromOptions(static_cast<uint32_t>(args.optionWord));
  gEntryVideoBitRate = args.videoBitRate;
  return RunMp2Job(args, ModuleStages());
}

// The MP4/MOV reader keeps its parse state between the calls of one job.
void FreeMp4ReaderState() { Mp4FreeAll(); }
