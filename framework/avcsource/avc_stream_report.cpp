/*
 * Runs the job's source once as a probe, gathers what the SPS, the registration descriptor, the
 * stamps and the audio state into one SourceStreamInfo, and passes that record through the host
 * hook. ReportAvcStreamInfo sets the order: earlier findings are cleared, the source is opened and
 * its first decode awaited, audio format and frame rate are settled, and only then is the record
 * filled. Results also land in globals such as gStreamFormat, gJobBaseStamp and gAvcVideoKind. The
 * record's avcSps and avcPicTiming point into gAvcProbe, so they hold only while those findings
 * are left alone.
 */
#include "avcsource/avc_stream_report.h"

#include "avcsource/avc_view_mode.h"

#include <cstring>

#include "audio/ac3_decoder.h"
#include "audio/audio_source_kind.h"
#include "audio/decoded_audio_format.h"
#include "audio/lpcm_decoder.h"
#include "audio/mpeg_audio_decoder.h"
#include "avcsource/avc_probe_decode.h"
#include "avcsource/avc_source.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/avc_stream_rates.h"
#include "avcsource/avc_stream_texts.h"
#include "avcsource/avc_view_mode.h"
#include "avcsource/source_camera_words.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "plat/clock.h"
#include "probe/stream_format.h"
#include "probe/stream_info_report.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"

std::atomic<int32_t> gAvcVideoKind{0};

namespace {

// AvcVideoKindName switches on the same numbers as literals, so a change here has to be made there
// too.
constexpr int32_t kKindAvc = 1, kKindAvchd = 2, kKindAvchd3d = 14, kKindMvc = 15;
constexpr uint32_t kTicks = 90000;
constexpr int32_t kErrorNoPicture = -18;

// True when the format of a decoded audio kind was read.
bool ProbeAudioFormat(int32_t kind) {
  switch (kind) {
    case kAudioSourceMpeg:
    case kAudioSourceAc3:
    case kAudioSourceLpcm:
    case kAudioSourceAac:
      return ProbeSourceAudioFormat(kind) == 1;
    default:
      return false;
  }
}

// Has to run before the probe opens, so that a source without audio or camera data does not show
// the values of the previous report. The camera words become -1, the mark for absent, because 0
// could be a real word.
void ForgetEarlierReport() {
  DecodedAudioFormat& audio = gDecodedAudio;
  audio.sourceSampleRate = audio.sourceBitRate = audio.sourceChannelCount = 0;
  memset(&audio.wave, 0, sizeof audio.wave);
  gMpegSourceLayer = 0;
  gMpegOutputChannels = 0;
  gJobBaseStamp = 0;
  gJobLastStamp = 0;
  gAvcVideoKind = 0;
  gSourceCameraWords = SourceCameraWords{};
  for (int64_t& w : gReader.probeCamera) w = -1;
  ResetAvcProbeFindings();
}

// Polls until the probe decode is done, the input has ended or the reader has ended. A job error
// does not leave the loop by itself: it moves gJobState from running to stopped, and the wait
// still ends through one of the three flags.
void WaitForProbeDecode() {
  const plat::PollSleep sleep(gAvcTiming.stopStepMs);
  while (gProbeDone.load() == 0 && gInputEnded.load() == 0 && gReaderEnded.load() == 0) {
    if (GetJobResult() != 1 && gJobState.load() == kJobRunning) gJobState = kJobStoppedByError;
    sleep();
  }
  // Repeated behind the loop, because an error may be recorded between the last check and the flag
  // that ended the wait.
  if (GetJobResult() != 1 && gJobState.load() == kJobRunning) gJobState = kJobStoppedByError;
}

int32_t CameraWord(int64_t w) { return w == -1 ? -1 : static_cast<int32_t>(w); }

// A 3D source whose dependent view the decoder layer cannot decode runs as
// its base view, or is refused when only the right view is asked for.
// False when the job is refused.
bool SettleViewMode(bool threeD) {
  if (!threeD || gAvcProbe.decodesDependentView != 0) return true;
  const int32_t mode = SettleAvcViewMode(gAvcViewMode.load(), true);
  // SettleAvcViewMode has recorded the error by the time it returns a negative mode, so the caller
  // only has to leave.
  if (mode < 0) return false;
  gAvcViewMode = mode;
  gAvcDemux.viewModeInForce = mode;
  return true;
}

// Duration and picture count: from the stamps, or from the pictures the
// probe counted when it stopped collecting without a last stamp.
void FillDuration(SourceStreamInfo& s, int64_t first) {
  StreamReaderState& r = gReader;
  // Ticks per picture, cut to a whole number: 30000/1001 gives 1001 * 90000 / 30000 = 3003.
  // frameRateNum must not be 0 here.
  const int64_t period = int64_t(s.frameRateDen) * kTicks / s.frameRateNum;
  const int64_t last = r.lastVideoStamp.load();
  if (last != kUnknownStamp && period > 0) {
    // The last stamp marks the start of the last picture, so one period is added for its own
    // length. With first 0, last 87087 and a period of 3003 the duration is 90090, which makes 30
    // pictures.
    s.duration = last - first + period;
    if (s.duration < 0) s.duration = 0;
    s.frameCount = static_cast<int32_t>(s.duration / period);
  } else if (gAvcSource.collectionStopped.load() != 0) {
    s.frameCount = static_cast<int32_t>(r.queuedUnits);
    // Multiplies before dividing, so the cut-off fraction does not add up per picture: 100
    // pictures at 24000/1001 last 375375 ticks, while 100 whole periods of 3753 would give 375300.
    s.duration = int64_t(s.frameCount) * s.frameRateDen * kTicks / s.frameRateNum;
    // Sets the last stamp to the start of the last counted picture, the same meaning a collected
    // stamp has.
    r.lastVideoStamp = first + s.duration - period;
  }
  gJobLastStamp = r.lastVideoStamp.load() != kUnknownStamp ? r.lastVideoStamp.load() : first;
}

void FillVideoRecord(SourceStreamInfo& s, bool threeD) {
  const AvcProbeFindings& p = gAvcProbe;
  const AvcVideoDescriptor& d = p.descriptor;
  StreamReaderState& r = gReader;
  s.width = p.width;
  s.height = p.height;
  s.aspectX = d.aspectX;
  s.aspectY = d.aspectY;
  s.progressive = p.firstScanWord;
  s.fieldOrder = p.secondScanWord;
  if (p.spsParsed) {
    bool constant = false;
    s.videoBitRate = static_cast<int32_t>(AvcHrdBitRate(p.sps, &constant));
    s.rateKind = constant ? 1 : 2;
    s.avcSps = &p.sps;
  }
  if (p.picTimingParsed) s.avcPicTiming = &p.picTiming;
  if (p.descriptorRead) {
    s.codedFrameRateNum = d.rateNum;
    s.codedFrameRateDen = d.rateDen;
    s.codedProgressive = d.progressive;
  }
  s.codedFieldOrder = p.decoderProgressive != 0 ? 2 : 0;
  s.videoDescriptors = RegisteredDescriptors(r.videoDescriptors);
  const bool hdmv = p.descriptorRead && d.hdmv;
  // An "HDMV" or "HDPR" descriptor gives 14 for a 3D source and 2 otherwise; without one the kinds
  // are 15 and 1.
  s.videoKind = hdmv ? (threeD ? kKindAvchd3d : kKindAvchd) : (threeD ? kKindMvc : kKindAvc);
  FillPartialTsWords(s, r.partialTsDescriptor);
  s.decodedWidth = p.decodedWidth;
  s.decodedHeight = p.decodedHeight;
  const bool mp4 = p.descriptorRead && d.mp4;
  // Reads videoBitRate and the decoded height, so both must be filled before this line. Value 2
  // applies to any source, the other three only to "AVC1" ones: 8 there means that no bit rate was
  // found.
  s.sourceFlags = (mp4 ? 1 : 0) | (s.height != s.decodedHeight ? 2 : 0) |
                  (mp4 && d.multiSlice != 0 ? 4 : 0) | (mp4 && s.videoBitRate == 0 ? 8 : 0);
  // The low three bits are the region and bit 3 the overlap mark, as SendAvcStreamTexts reads
  // them.
  s.dividedRegion = mp4 ? d.dividedRegion & 0x0F : 0;
  s.previousFile = mp4 ? d.previousFile : 0;
}

void FillStreamFormat(const SourceStreamInfo& s, double rate, int32_t audioKind) {
  StreamFormat& f = gStreamFormat;
  BitmapInfoHeader& b = f.picture;
  memset(&b, 0, sizeof b);
  b.size = sizeof b;
  b.width = s.width;
  b.height = s.height;
  b.planes = 1;
  b.bitCount = 12;
  memcpy(&b.compression, "IYUV", 4);
  // 12 bits a pixel, with the width rounded up to a multiple of 4: 1438 by 1080 counts as 1440 by
  // 1080 and gives 2,332,800 bytes.
  b.imageSize = uint32_t((int64_t(s.width) + 3) & ~int64_t(3)) * uint32_t(s.height) * 12 / 8;
  f.frameRateNum = s.frameRateNum;
  f.frameRateDen = s.frameRateDen;
  f.frameRate = rate;
  f.aspectX = s.aspectX;
  f.aspectY = s.aspectY;
  f.progressive = s.progressive;
  f.fieldOrder = s.fieldOrder;
  f.displayWidth = f.displayHeight = 0;
  f.frameCount = s.frameCount;
  f.duration = double(s.duration) / kTicks;
  memset(&f.audio, 0, sizeof f.audio);
  f.audioLength = 0;
  f.audioDuration = 0.0;
  const DecodedAudioFormat& audio = gDecodedAudio;
  // A rate of 0 would divide by zero below. The audio length is not measured here, so the largest
  // signed 32-bit count stands in for it.
  if (audioKind != kAudioSourceNone && audio.wave.samplesPerSec != 0) {
    f.audio = audio.wave;
    f.audioLength = 2147483647;
    f.audioDuration = 2147483647.0 / audio.wave.samplesPerSec;
  }
}

}  // namespace

// Only the low byte decides on 0xF0; other types go to AudioSourceKindOf unmasked.
int32_t AvcAudioKindOf(uint32_t streamType) {
  return (streamType & 0xFF) == 0xF0 ? kAudioSourceLpcm : AudioSourceKindOf(streamType);
}

// A failed open, a missing picture and a refused view mode return before the hook is called. An
// error recorded after the first group was found does not stop the report: the record is still
// sent and the error returned at the end.
int32_t ReportAvcStreamInfo(const SourceFileGroup* source, BeforeStreamInfoSent beforeSend,
                            void* beforeContext) {
  StreamReaderState& r = gReader;
  AvcProbeFindings& p = gAvcProbe;
  ForgetEarlierReport();

  // The probe run: the first group of pictures is decoded on the reader's
  // thread, which then follows the stamps.
  gJobState = kJobStarting;
  gCancelFlag = 0;
  // A flag left over from an earlier run would end WaitForProbeDecode at once.
  gProbeDone = 0;
  int32_t rc = OpenAvcSource(source, 0, 0, -1, ProbeDecodeThread);
  if (rc != 1) {
    // Records rc only when the open left no error of its own, so the first error stands.
    if (GetJobResult() == 1) SetJobError(rc);
    gJobState = kJobStoppedByError;
    CloseAvcSource();
    return GetJobResult();
  }
  gJobState = kJobRunning;
  WaitForProbeDecode();

  int32_t audioKind = kAudioSourceNone;
  bool audioRead = false;
  if (GetJobResult() == 1 && r.audioPid != kNoPid && gAvcDemux.audio != nullptr) {
    audioKind = AvcAudioKindOf(gAvcDemux.audio->streamType);
    if (audioKind != kAudioSourceNone) {
      WaitForProbeAudio(audioKind);
      audioRead = ProbeAudioFormat(audioKind);
    }
  }
  // Set even when the format could not be read; the record and gStreamFormat go by audioRead
  // instead.
  gAudioSourceKind = audioKind;

  const bool found = p.videoFound.load() != 0;
  int32_t rateNum = p.rateNum;
  const int32_t rateDen = p.rateDen;
  double rate = double(rateNum) / rateDen;
  // Has to follow the audio probe, because MeasurePtsSteps stops the audio collection.
  if (found && GetJobResult() == 1 && p.firstScanWord == 1) {
    CorrectAvcFrameRate(MeasurePtsSteps(), &rateNum, rateDen, &rate);
  }

  if (found && GetJobResult() == 1) {
    ProbeAvcTail();
  } else {
    gJobState = GetJobResult() != 1 ? kJobStoppedByError : kJobFinished;
    CloseAvcSource();
  }
  // A source whose reader never completed a first group (no video, or no
  // unit that starts one) has no picture either: never a success.
  if (!found) {
    SetJobError(kErrorNoPicture);
    return GetJobResult();
  }

  const bool threeD = gAvcDemux.viewModeInForce != 0;
  if (!SettleViewMode(threeD)) return GetJobResult();

  SourceStreamInfo s{};
  s.size = sizeof s;
  s.frameRateNum = rateNum;
  s.frameRateDen = rateDen;
  int64_t first = r.firstVideoStamp.load();
  if (first == kUnknownStamp) first = 0;
  gJobBaseStamp = first;
  FillVideoRecord(s, threeD);
  FillDuration(s, first);
  gAvcVideoKind = s.videoKind;
  gSourceCameraWords =
      SourceCameraWords{CameraWord(r.probeCamera[0]), CameraWord(r.probeCamera[1]),
                        CameraWord(r.probeCamera[2]), CameraWord(r.probeCamera[3])};

  SendRecordingDateText(r.probeCamera[2], r.probeCamera[3]);
  SendAvcStreamTexts(s, rate);
  const DecodedAudioFormat& audio = gDecodedAudio;
  if (audioRead && audio.sourceChannelCount != 0) {
    s.audioChannels = audio.sourceChannelCount;
    s.audioSampleRate = audio.sourceSampleRate;
    s.audioBitRate = audio.sourceBitRate;
    s.audioKind = SourceAudioNameIndex(audioKind);
    s.audioDescriptors = RegisteredDescriptors(r.audioDescriptors);
    SendSourceAudioText(s);
  }
  FillStreamFormat(s, rate, audioRead ? audioKind : kAudioSourceNone);

  if (beforeSend != nullptr) beforeSend(s, beforeContext);
  int32_t one = 1;
  const HostHook hook = gHostHook;
  if (hook.function != nullptr) hook.function(kHostText, &s, &one, hook.context);
  StreamFormat& f = gStreamFormat;
  // gStreamFormat is filled before the hook runs, and this call brings the host's changes into it.
  // The stream description and the snapshot come afterwards so that they use the changed values.
  TakeBackStreamInfo(s, f);
  SetAvcStreamDescription(uint32_t(f.frameRateNum), uint32_t(f.frameRateDen), f.progressive,
                          f.fieldOrder);
  // The conversion's decoders keep this geometry, trimmed as reported.
  PublishSequenceInfo(p.geometry);
  SnapshotStreamFormat();
  return GetJobResult();
}
