#include "probe/probe_stages.h"

#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "probe/stream_info_report.h"
#include "reader/reader_state.h"
#include "settings/encoder_param_callback.h"

namespace {

mp2::SourceRate gProbedSourceRate;

// The settings' callback needs what the job knew before the host's call.
void CompleteParamContext(const SourceStreamInfo&, void* context) {
  auto* c = static_cast<mp2::EncoderParamContext*>(context);
  const StreamReaderState& r = gReader;
  c->aspectX = gStreamFormat.aspectX;
  c->aspectY = gStreamFormat.aspectY;
  c->displayWidth = gStreamFormat.displayWidth;
  c->displayHeight = gStreamFormat.displayHeight;
  c->sourceBytes = r.fileSize;
  c->patPrograms = r.programCount;
  c->transportSource = r.isTransport != 0;
  c->foundPids[0] = static_cast<int32_t>(r.pmtPid);
  c->foundPids[1] = static_cast<int32_t>(r.pcrPid);
  c->foundPids[2] = static_cast<int32_t>(r.videoPid);
  c->foundPids[3] = static_cast<int32_t>(r.audioPid.load());
}

int32_t ReportStreamInfoStage(const void* source, Mp2JobSettings& first) {
  // Each job starts from its own source: nothing of an earlier job's
  // container, stamps or audio format carries over.
  ResetReaderForJob();
  gProbedSourceRate = {};
  gDecodedAudio.pcmSplit = gPcmSplit.load();
  mp2::EncoderParamContext context{};
  context.settings = &first;
  context.probeInfo = &gProbeInfo;
  context.hostFunction = gHostCallback.function;
  context.hostContext = gHostCallback.context;
  context.hookFunction = &gHostHook.function;
  context.hookContext = &gHostHook.context;
  context.sourceRate = &gProbedSourceRate;
  gHostHook = HostHook{mp2::EncoderParamCallback, &context};
  const int32_t r = ReportMp2StreamInfo(static_cast<const SourceFileGroup*>(source),
                                        CompleteParamContext, &context);
  // The context lives only for this call.
  gHostHook = gHostCallback;
  // The audio probe keeps the split pair only where it can be split.
  gPcmSplit = gDecodedAudio.pcmSplit;
  return r;
}

}  // namespace

mp2::SourceRate ProbedSourceRate() { return gProbedSourceRate; }

void InstallProbeStages(Mp2JobStages& stages) {
  stages.requestAudioDecodeFormat = RequestAudioDecodeFormat;
  stages.reportStreamInfo = ReportStreamInfoStage;
  stages.decodedChannelCount = [] { return gDecodedAudio.channelCount; };
  stages.clearDecodedChannels = [] { gDecodedAudio.channelCount = 0; };
  stages.snapshotStreamFormat = SnapshotStreamFormat;
}
