#include "mux/conversion_stages.h"

#include "audio/audio_source_kind.h"
#include "audio/decoded_audio_format.h"
#include "audio/mpeg_audio_decoder.h"
#include "common/job_words.h"
#include "encode/gop_encoder.h"
#include "encode/mpeg_audio_pcm.h"
#include "encode/time_code_extension.h"
#include "job/job_settings.h"
#include "mux/mux_setup.h"
#include "probe/stream_format.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/decode_side.h"
#include "video/picture_stage.h"

namespace {

bool SourceAudioDecoded() { return gAudioSourceKind.load() == kAudioSourceMpeg; }

int32_t StartDecodeSide(Mp2SettingsJob& job, const void* source, int64_t start, int32_t workers) {
  ConversionRefusalInput in;
  in.audioMode = gJobAudioMode.load();
  in.audioSourceKind = gAudioSourceKind.load();
  in.sourceSampleRate = gDecodedAudio.sourceSampleRate;
  in.sourceWidth = job.probedWidth;
  in.sourceHeight = job.probedHeight;
  in.planMaps = job.plan.mappedFlag != 0;
  in.pictureStageMode = job.plan.pictureStageMode;
  if (RefuseUnbuiltConversion(in) != 1) {
    gJobState = kJobStoppedByError;
    return GetJobResult();
  }
  gBaseStamp = gJobBaseStamp.load();
  gDecodeSideAudio = DecodeSideAudio{};
  if (SourceAudioDecoded() && job.output.audioSwitch) {
    gDecodeSideAudio.start = StartMpegAudioDecoder;
    gDecodeSideAudio.stop = StopMpegAudioDecoder;
  }
  gDecodeSideAudio.sampleRate = [] { return gDecodedAudio.sourceSampleRate; };
  // Camera words of the source, for the time-code records of the encoder.
  TimeCodeJob& tc = CurrentTimeCodeJob();
  tc = TimeCodeJob{};
  tc.source.timeCode = gReader.probeCamera[0];
  tc.source.userWord = gReader.probeCamera[1];
  tc.source.date = gReader.probeCamera[2];
  tc.source.time = gReader.probeCamera[3];
  return StartDecoding(static_cast<const SourceFileGroup*>(source), start, workers);
}

int32_t StartEncodeSide(Mp2SettingsJob& job, int32_t workers, int32_t runsFactor,
                        const EncodeInputDescriptor& d) {
  CurrentTimeCodeJob().film24 = gJob24p.load() != 0;
  MpegAudioPcmInput& pcm = gMpegAudioPcmInput;
  pcm = MpegAudioPcmInput{};
  gSilentTrack = SilentTrack{};
  gSilentTrack.frameRateNum = gReader.frameRateNum;
  gSilentTrack.frameRateDen = gReader.frameRateDen;
  if (SourceAudioDecoded()) {
    pcm.pcm = gPcmQueue;
    pcm.second = gSecondPcmQueue;
    pcm.producerDone = &gAudioDecoderDone;
    pcm.singleChannelSource = gMpegOutputChannels == 1;
  }
  PictureStageConfig pictures;
  pictures.stageMode = job.plan.pictureStageMode;
  pictures.mappingApplied = job.plan.mappedFlag != 0;
  int32_t r = workers > 0 ? RunGopParallelEncode(job.output, d, pictures, workers, runsFactor)
                          : RunSequentialEncode(job.output, d, pictures);
  if (r != 1) gJobState = kJobStoppedByError;
  return r;
}

void StopEncodeSide() {
  JoinMuxThread();
  StopGopVideoEncode();
  StopPictureStage();
}

}  // namespace

int32_t RefuseUnbuiltConversion(const ConversionRefusalInput& in) {
  switch (in.audioMode) {
    case kAudioAc3Stereo:
    case kAudioFourChannelMpeg:
    case kAudioAc3Surround:
    case kAudioLayer3:
      return SetErrorInvalidParameter();
    default:
      break;
  }
  const bool audioUsed = in.audioMode != kAudioNone;
  if (audioUsed && in.audioSourceKind != kAudioSourceNone &&
      in.audioSourceKind != kAudioSourceMpeg) {
    return SetErrorDllLoad();
  }
  if (audioUsed && in.audioSourceKind == kAudioSourceMpeg && in.sourceSampleRate != 32000 &&
      in.sourceSampleRate != 44100 && in.sourceSampleRate != 48000) {
    return SetErrorInvalidParameter();
  }
  if (in.sourceWidth == 720 && in.sourceHeight == 486) return SetErrorInvalidParameter();
  if (in.planMaps || in.pictureStageMode != 0) return SetErrorInvalidParameter();
  return 1;
}

void InstallConversionStages(Mp2JobStages& stages) {
  // The settings job is looked up per run: the settings stages may be
  // installed after these.
  stages.startDecoding = [](const void* source, int64_t start, int32_t workers) {
    Mp2SettingsJob* job = InstalledSettingsJob();
    if (job == nullptr) return SetErrorInternal();
    return StartDecodeSide(*job, source, start, workers);
  };
  stages.stopDecoding = [] { StopDecoding(); };
  stages.startVideoEncode = [](int32_t workers, int32_t runsFactor,
                               const EncodeInputDescriptor& d) {
    Mp2SettingsJob* job = InstalledSettingsJob();
    if (job == nullptr) return SetErrorInternal();
    return StartEncodeSide(*job, workers, runsFactor, d);
  };
  stages.stopVideoEncode = StopEncodeSide;
  stages.sourceBytesRead = [] { return uint64_t(gReader.bytesRead.load()); };
  stages.sourceSize = [] { return uint64_t(gReader.fileSize); };
  stages.parallelDecode = true;
  stages.parallelEncode = true;
}
