/*
 * Connects the decode side, the encode side and the background picture of a conversion to the job
 * driver's stages. The decode start checks the job, picks the audio decoder and leaves the camera
 * words and the decoder's kind in shared globals; the encode start reads these, so it has to come
 * after the decode start of the same run. It then fills the time-code, PCM and silent-track
 * records and starts either the GOP-parallel or the sequential encoder, with the multiplexer
 * behind it. Failures are reported through the recorded job result and the job state.
 */
#include "mux/conversion_stages.h"

#include "audio/aac_decoder.h"
#include "audio/ac3_decoder.h"
#include "audio/audio_source_kind.h"
#include "audio/decoded_audio_format.h"
#include "audio/lpcm_decoder.h"
#include "audio/mpeg_audio_decoder.h"
#include "common/job_words.h"
#include "encode/gop_encoder.h"
#include "encode/mpeg_audio_pcm.h"
#include "encode/time_code_extension.h"
#include "job/job_settings.h"
#include "mux/audio_encoder_stages.h"
#include "mux/mux_setup.h"
#include "probe/stream_format.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/background_picture.h"
#include "video/decode_side.h"
#include "video/picture_stage.h"

namespace {

bool SourceAudioDecoded() {
  const int32_t kind = gAudioSourceKind.load();
  return kind == kAudioSourceMpeg || kind == kAudioSourceAc3 || kind == kAudioSourceAac ||
         kind == kAudioSourceLpcm;
}

void InstallAudioDecoder(DecodeSideAudio& audio) {
  switch (gAudioSourceKind.load()) {
    case kAudioSourceMpeg:
      audio.start = StartMpegAudioDecoder;
      audio.stop = StopMpegAudioDecoder;
      break;
    case kAudioSourceAc3:
      audio.start = StartAc3Decoder;
      audio.stop = StopAc3Decoder;
      break;
    case kAudioSourceAac:
      audio.start = StartAacDecoder;
      audio.stop = StopAacDecoder;
      break;
    case kAudioSourceLpcm:
      audio.start = StartLpcmDecoder;
      audio.stop = StopLpcmDecoder;
      break;
    default:
      break;
  }
}

// Channels of one delivered sample frame.
int32_t DeliveredChannels() {
  return gAudioSourceKind.load() == kAudioSourceMpeg ? gMpegOutputChannels
                                                     : gDecodedAudio.channelCount;
}

int32_t StartDecodeSide(Mp2SettingsJob& job, const void* source, int64_t start, int32_t workers) {
  if (RefuseJobBeforeStart(job) != 1) return GetJobResult();
  gBaseStamp = gJobBaseStamp.load();
  // Cleared first, so that a run without decoded audio does not keep the decoder of an earlier
  // run. The kind stays at none when audio is switched off, even if the source has a track that
  // could be decoded.
  gDecodeSideAudio = DecodeSideAudio{};
  gInstalledAudioDecoder = kAudioSourceNone;
  if (SourceAudioDecoded() && job.output.audioSwitch) {
    InstallAudioDecoder(gDecodeSideAudio);
    gInstalledAudioDecoder = gAudioSourceKind.load();
  }
  // The rate is looked up when this is called, not fixed at the time it is installed.
  gDecodeSideAudio.sampleRate = [] { return gDecodedAudio.sourceSampleRate; };
  // Camera words of the source, for the time-code records of the encoder.
  SetEncodeCameraWords(gReader.probeCamera[0], gReader.probeCamera[1], gReader.probeCamera[2],
                       gReader.probeCamera[3]);
  // Comes last: the audio hooks, the base stamp and the camera words have to be in place before
  // decoding begins.
  return StartDecoding(static_cast<const SourceFileGroup*>(source), start, workers);
}

int32_t StartEncodeSide(Mp2SettingsJob& job, int32_t workers, int32_t runsFactor,
                        const EncodeInputDescriptor& d) {
  // What the source's start left for the encode side: its camera words, its
  // rate and the audio decoder it installed.
  TimeCodeJob& tc = CurrentTimeCodeJob();
  // Has to be reset before the encoder is started below, since that start sets cameraPackStream in
  // this same record and a later reset would lose it.
  tc = TimeCodeJob{};
  tc.source = gEncodeCameraWords;
  tc.film24 = gJob24p.load() != 0;
  MpegAudioPcmInput& pcm = gMpegAudioPcmInput;
  // The multiplexer set-up may have pointed this at the resampler's queues in an earlier run, so
  // it is built anew. If its queues stay null, the set-up starts neither a resampler nor a
  // look-ahead thread, and the silent track applies.
  pcm = MpegAudioPcmInput{};
  gSilentTrack = SilentTrack{};
  gSilentTrack.frameRateNum = static_cast<uint32_t>(gEncodeStreamFormat.frameRateNum);
  gSilentTrack.frameRateDen = static_cast<uint32_t>(gEncodeStreamFormat.frameRateDen);
  if (gInstalledAudioDecoder.load() != kAudioSourceNone) {
    pcm.pcm = gPcmQueue;
    pcm.second = gSecondPcmQueue;
    // Both queues share one flag because a single decoder fills them.
    pcm.producerDone = &gAudioDecoderDone;
    pcm.secondDone = &gAudioDecoderDone;
    // Tells the multiplexer set-up to resample one channel a frame instead of two.
    pcm.singleChannelSource = DeliveredChannels() == 1;
  }
  PictureStageConfig pictures;
  pictures.stageMode = job.plan.pictureStageMode;
  pictures.mappingApplied = job.plan.mappedFlag != 0;
  pictures.plan = &job.plan;
  pictures.background = JobBackground();
  pictures.firstFieldParity = job.plan.firstFieldParity;
  pictures.halvingFlag = job.plan.halvingFlag;
  pictures.doublingFlag = job.plan.doublingFlag;
  pictures.sourceProgressive = gStreamFormat.progressive != 0;
  pictures.sourceBottomFirst = gStreamFormat.fieldOrder == 1;
  // Zero workers selects the sequential path, the only one of the two that can take video over
  // without coding it; the parallel one refuses such a job as an invalid parameter.
  int32_t r = workers > 0 ? RunGopParallelEncode(job.output, d, pictures, workers, runsFactor)
                          : RunSequentialEncode(job.output, d, pictures);
  // The start can fail before the multiplexer's thread exists, and that thread is what otherwise
  // sets the final state.
  if (r != 1) gJobState = kJobStoppedByError;
  return r;
}

void StopEncodeSide() {
  // The multiplexer's thread pulls from the video encoder and, through it, from the picture stage,
  // so it has to be gone before either is stopped. The join lasts until its loop meets the cancel
  // flag, an error or the end of the stream.
  JoinMuxThread();
  StopGopVideoEncode();
  StopPictureStage();
}

}  // namespace

// Only stores the words; the encode start copies them into the run's time-code record.
void SetEncodeCameraWords(int64_t timeCode, int64_t userWord, int64_t date, int64_t time) {
  gEncodeCameraWords = SourceCameraWords{timeCode, userWord, date, time};
}

int32_t RefuseJobBeforeStart(const Mp2SettingsJob& job) {
  ConversionRefusalInput in;
  in.audioMode = gJobAudioMode.load();
  in.audioSourceKind = gAudioSourceKind.load();
  in.sourceSampleRate = gDecodedAudio.sourceSampleRate;
  in.sourceWidth = job.probedWidth;
  in.sourceHeight = job.probedHeight;
  in.planMaps = job.plan.mappedFlag != 0;
  in.pictureStageMode = job.plan.pictureStageMode;
  // An LPCM format the probe could not complete has no frame size and no
  // queue size: the source is refused before any thread starts.
  if (in.audioSourceKind == kAudioSourceLpcm && in.audioMode != kAudioNone &&
      job.output.audioSwitch && !LpcmFormatUsable()) {
    gJobState = kJobStoppedByError;
    return SetErrorLpcmDecode();
  }
  if (RefuseUnbuiltConversion(in) != 1) {
    gJobState = kJobStoppedByError;
    return GetJobResult();
  }
  return 1;
}

int32_t RefuseUnbuiltConversion(const ConversionRefusalInput& in) {
  const bool audioUsed = in.audioMode != kAudioNone;
  // Decoded audio of a rate the probe could not find cannot be timed.
  const bool decoded =
      in.audioSourceKind == kAudioSourceMpeg || in.audioSourceKind == kAudioSourceAc3 ||
      in.audioSourceKind == kAudioSourceAac || in.audioSourceKind == kAudioSourceLpcm;
  // Sources without decoded audio pass with no rate, and so does a job whose audio mode is none:
  // an AAC source with rate 0 is refused only when its audio is used.
  if (audioUsed && decoded && in.sourceSampleRate <= 0) return SetErrorInvalidParameter();
  return 1;
}

void InstallConversionStages(Mp2JobStages& stages) {
  // The settings job is looked up per run: the settings stages may be
  // installed after these.
  stages.startDecoding = [](const void* source, int64_t start, int32_t workers) {
    Mp2SettingsJob* job = InstalledSettingsJob();
    // Without settings there is no job to run, so the stage fails with an internal error instead
    // of following the null pointer.
    if (job == nullptr) return SetErrorInternal();
    return StartDecodeSide(*job, source, start, workers);
  };
  stages.stopDecoding = [] { StopDecoding(); };
  stages.loadBackground = [](const Mp2EntryArgs& a, const Mp2JobSettings&) {
    Mp2SettingsJob* job = InstalledSettingsJob();
    if (job == nullptr) return SetErrorInternal();
    BackgroundRequest request;
    request.stillPath = a.stillPath;
    request.stillFlags = a.stillFlags;
    request.sourceFormat = a.sourcePictureFormat;
    request.targetFormat = a.targetPictureFormat;
    // Points into the installed job rather than copying, so the job has to stay in place while the
    // background is loaded.
    request.formats = &job->formats;
    return LoadJobBackground(request);
  };
  stages.freeBackground = FreeJobBackground;
  stages.startVideoEncode = [](int32_t workers, int32_t runsFactor,
                               const EncodeInputDescriptor& d) {
    Mp2SettingsJob* job = InstalledSettingsJob();
    if (job == nullptr) return SetErrorInternal();
    return StartEncodeSide(*job, workers, runsFactor, d);
  };
  stages.stopVideoEncode = StopEncodeSide;
  stages.sourceBytesRead = [] { return uint64_t(gReader.bytesRead.load()); };
  stages.sourceSize = [] { return uint64_t(gReader.fileSize); };
  InstallAudioEncoderStages(stages);
  stages.parallelDecode = true;
  stages.parallelEncode = true;
}
