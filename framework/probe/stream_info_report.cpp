/*
 * Finds out what a job's source holds and reports it to the host as text lines and one record.
 * ReportMp2StreamInfo drives it in a fixed order: RunStreamProbe fills gProbeInfo and
 * gStreamFormat, a short run of the reader supplies audio, stamps and descriptors, and once that
 * reader is finished or closed the SourceStreamInfo is filled and sent. The smaller functions are
 * steps of that path and share their findings through globals, so the report first clears what an
 * earlier job left. A failure up to the opening of the reader ends the report without a record; a
 * later one still sends it.
 */
#include "probe/stream_info_report.h"

#include <cstring>

#include "audio/aac_probe.h"
#include "audio/ac3_decoder.h"
#include "audio/audio_source_kind.h"
#include "audio/decoded_audio_format.h"
#include "audio/lpcm_decoder.h"
#include "audio/mpeg_audio_decoder.h"
#include "common/job_timeline.h"
#include "common/job_words.h"
#include "job/job_settings.h"
#include "plat/clock.h"
#include "plat/module.h"
#include "reader/reader_state.h"
#include "reader/stream_reader.h"
#include "streamprobe/stream_probe.h"

namespace {

// The host's own hook function, kept while ProbeMessageFilter is installed in its place; the
// report restores the hook from here.
HostCallback gSavedHookFunction = nullptr;

// Reads the probe record as a row of 32-bit words. Indexes such as [2] or [29] depend on the exact
// layout of StreamProbeInfo, so a field moved there shifts them without a compile error.
const uint32_t* Words(const StreamProbeInfo& info) {
  return reinterpret_cast<const uint32_t*>(&info);
}

// Bit rate rounded up to kbit/s, as megabits with three decimals.
void MegabitParts(uint32_t bitRate, int32_t* whole, int32_t* thousandths) {
  // 8000001 bit/s becomes 8001 kbit, split into 8 and 1, which the callers print with %03d as
  // 8.001.
  uint32_t kbit = (bitRate + 999) / 1000;
  *whole = static_cast<int32_t>(kbit / 1000);
  *thousandths = static_cast<int32_t>(kbit % 1000);
}

// The probe's waits poll in short steps: the reader reads on until it is
// stopped, so a long step only reads more of the source for nothing and
// holds the job's start.
constexpr uint32_t kProbeWaitStepMs = 1;

// An error does not leave this loop by itself: it moves a running job to kJobStoppedByError, and
// the wait goes on until the reader has ended or MarkProbeDone was called.
void WaitForProbeRun() {
  while (gProbeDone.load() == 0 && gReaderEnded.load() == 0) {
    if (GetJobResult() != 1 && gJobState.load() == kJobRunning) gJobState = kJobStoppedByError;
    plat::sleepMs(kProbeWaitStepMs);
  }
}

}  // namespace

int32_t ProbeSourceAudioFormat(int32_t kind) {
  switch (kind) {
    case kAudioSourceMpeg:
      return ProbeMpegAudioFormat();
    case kAudioSourceAc3:
      return ProbeAc3Format();
    case kAudioSourceLpcm:
      return ProbeLpcmFormat();
    case kAudioSourceAac:
      return ProbeAacFormat();
    default:
      return 1;
  }
}

int32_t SourceAudioNameIndex(int32_t kind) {
  switch (kind) {
    case kAudioSourceMpeg:
      // The report sets the layer to 0 at its start and any value but 1 or 3 is named MP2, so this
      // gives the right name only after the audio probe.
      return gMpegSourceLayer == 1 ? 4 : gMpegSourceLayer == 3 ? 3 : 2;
    case kAudioSourceAc3:
      return 0;
    case kAudioSourceAac:
      return 5;
    case kAudioSourceLpcm:
      return 1;
    default:
      return 2;
  }
}

const char* SourceAudioName(int32_t code) {
  static const char* const kNames[6] = {"AC3", "LPCM", "MP2", "MP3", "MP1", "AAC"};
  return code >= 0 && code < 6 ? kNames[code] : "MP2";
}

void SendRecordingDateText(int64_t date, int64_t time) {
  if (date == -1 || time == -1) return;
  const uint32_t d = static_cast<uint32_t>(date);
  const uint32_t t = static_cast<uint32_t>(time);
  // The digits are BCD, so hex formatting prints them as decimal: the date word 0x24031500 gives
  // 0x2024, 0x03 and 0x15, printed as "2024/ 3/15". The low byte of either word is not used.
  const uint32_t year = 0x2000 | (d >> 24);
  SendHostTextF("Date=%4x/%2x/%2x Time=%02x:%02x:%02x\n", year, (d >> 16) & 0x1F, (d >> 8) & 0x3F,
                (t >> 24) & 0x3F, (t >> 16) & 0x7F, (t >> 8) & 0x7F);
}

const uint8_t* RegisteredDescriptors(const uint8_t* store) {
  return store != nullptr && store[0] != 0 && store[1] == 5 ? store : nullptr;
}

void FillPartialTsWords(SourceStreamInfo& s, const uint8_t* partial) {
  if (partial != nullptr && partial[0] == 0x63 && partial[1] >= 3) {
    s.partialTsDescriptor = partial;
    // A 22-bit count of 400 bit/s units: bytes 0x00, 0x9C, 0x40 are 40000, so 16000000 bit/s. The
    // largest count times 400 still fits an int32_t.
    uint32_t peak = (uint32_t(partial[2] & 0x3F) << 16) | (uint32_t(partial[3]) << 8) | partial[4];
    s.peakRate = static_cast<int32_t>(peak * 400);
  }
}

void SendSourceAudioText(const SourceStreamInfo& s) {
  SendHostTextF("%s Ch=%d Freq=%d BitRate=%d\n", SourceAudioName(s.audioKind), s.audioChannels,
                s.audioSampleRate, s.audioBitRate);
}

// Bytes of demultiplexed audio each probe needs before it can read a frame.
uint32_t AudioProbeMinimum(int32_t kind) {
  switch (kind) {
    case kAudioSourceMpeg:
      return 1728;
    case kAudioSourceAc3:
      return 3840;
    case kAudioSourceAac:
      return 80000;
    case kAudioSourceLpcm:
      return 4;
    default:
      return 0;
  }
}

// Returns without telling which condition ended the wait, so the format probe that follows may
// find less than the minimum in the queue.
void WaitForProbeAudio(int32_t kind) {
  const uint32_t minimum = AudioProbeMinimum(kind);
  for (;;) {
    if (gReaderEnded.load() != 0) return;
    // An audio reader that has ended brings nothing more.
    if (gReader.audioInput != nullptr && gReader.audioReaderEnded.load() != 0) return;
    ByteQueue* q = gReader.audioQueue;
    if (q == nullptr || q->stored.load() >= minimum) return;
    if (!JobKeepsRunning()) return;
    plat::sleepMs(kProbeWaitStepMs);
  }
}

int32_t ProbeMessageFilter(int32_t kind, void* value, void* info, void* context) {
  // A text is answered with 1, as if there were no hook; other kinds go on to the saved function
  // with their arguments unchanged.
  if (kind == kHostText) return 1;
  if (gSavedHookFunction == nullptr) return 1;
  return gSavedHookFunction(kind, value, info, context);
}

void MarkProbeDone(FrameSlot*) { gProbeDone = 1; }

int32_t RunStreamProbe(const SourceFileGroup* source) {
  int32_t r;
  {
    // The library object lives only in this block; what is needed later is the code in r and the
    // record in gProbeInfo.
    plat::Module library;
    if (!library.load("StreamProbe.dll")) return SetErrorDllLoad();
    auto probe = library.entry<GetStreamProbeExFn>("GetStreamProbeEx");
    if (probe == nullptr) return SetErrorDllLoad();
    r = probe(source, &gProbeInfo, sizeof gProbeInfo);
  }
  if (r != 1) return SetJobError(r);
  uint32_t* w = reinterpret_cast<uint32_t*>(&gProbeInfo);
  // A video word other than 1 or 2, or an audio word outside the list below, clears the matching
  // presence flag before StreamFormatFromProbe reads the record.
  if (w[2] != 1 && w[2] != 2) w[0] &= ~kProbeHasVideo;
  switch (w[3]) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 9:
      break;
    default:
      w[0] &= ~kProbeHasAudio;
  }
  StreamFormatFromProbe(gProbeInfo, gStreamFormat);
  // The encode-side copy is taken here, before the report applies a pull-down rate or fills in the
  // audio format, so it holds neither of them.
  SnapshotStreamFormat();
  return 1;
}

void FillVideoWords(SourceStreamInfo& s, const StreamFormat& f, const StreamFormat& coded,
                    const StreamProbeInfo& info, const ProbeRunFindings& found) {
  const uint32_t* w = Words(info);
  s.width = f.picture.width;
  s.height = f.picture.height;
  s.frameRateNum = f.frameRateNum;
  s.frameRateDen = f.frameRateDen;
  s.aspectX = f.aspectX;
  s.aspectY = f.aspectY;
  s.progressive = f.progressive;
  s.fieldOrder = f.fieldOrder;
  // The word counts 400 bit/s units: 20000 gives 8000000 bit/s.
  s.videoBitRate = static_cast<int32_t>(w[14] * 400);
  s.codedFrameRateNum = coded.frameRateNum;
  s.codedFrameRateDen = coded.frameRateDen;
  s.codedProgressive = coded.progressive;
  s.codedFieldOrder = coded.fieldOrder;
  // Video word 1 gives kind 6; otherwise the low two bits of word 5 are added to 7, for a kind
  // from 7 to 10.
  s.videoKind = w[2] == 1 ? 6 : 7 + ((w[5] & 3) != 0 ? static_cast<int32_t>(w[5] & 3) : 0);
  s.rateKind = w[30] == 0xFFFF ? 2 : 1;
  s.videoDescriptors = RegisteredDescriptors(found.videoDescriptors);
  s.audioDescriptors = RegisteredDescriptors(found.audioDescriptors);
  FillPartialTsWords(s, found.partialTsDescriptor);
  if (found.audioEnabled && f.frameRateNum != 0) {
    s.frameCount = f.frameCount;
    // In 90 kHz ticks: 300 frames at 30000/1001 last 900900. The product is formed in 64 bits and
    // divided last, which keeps the fraction of the rate. With audio disabled or no rate, the
    // count and duration stay as the caller left them.
    s.duration = int64_t(uint32_t(f.frameCount)) * f.frameRateDen * 90000 / f.frameRateNum;
  }
}

bool SendStreamRateTexts(const SourceStreamInfo& s) {
  bool any = false;
  if (s.duration != 0) {
    // The remainder over 900 gives hundredths of a second: 900900 ticks print as 10.01.
    SendHostTextF("Length=%d.%02d ", static_cast<int32_t>(s.duration / 90000),
                  static_cast<int32_t>(s.duration % 90000 / 900));
    any = true;
  }
  int32_t whole = 0, part = 0;
  if (s.videoBitRate != 0) {
    MegabitParts(static_cast<uint32_t>(s.videoBitRate), &whole, &part);
    SendHostTextF("Bitrate=%d.%03d%s ", whole, part, s.rateKind == 2 ? "(max)" : "");
    any = true;
  }
  if (s.peakRate != 0) {
    MegabitParts(static_cast<uint32_t>(s.peakRate), &whole, &part);
    SendHostTextF("PeakRate=%d.%03d", whole, part);
    any = true;
  }
  if (any) SendHostText("\n");
  return any;
}

void SendStreamInfoTexts(const SourceStreamInfo& s, const StreamFormat& f) {
  SendStreamRateTexts(s);
  SendHostTextF("Width=%d Height=%d FrameRate=%f\n", s.width, s.height, f.frameRate);
}

void TakeBackStreamInfo(const SourceStreamInfo& s, StreamFormat& f) {
  int32_t x = s.aspectX, y = s.aspectY;
  // The pair is compared before it is halved: an answer of 32:18 to a kept 16:9 counts as a change
  // and clears the display size, though 16:9 is what gets stored.
  if (x != f.aspectX || y != f.aspectY) {
    f.displayWidth = f.displayHeight = 0;
    if ((x == 32 && y == 18) || (x == 8 && y == 6)) {
      x /= 2;
      y /= 2;
    }
  }
  f.aspectX = x;
  f.aspectY = y;
  f.progressive = s.progressive;
  f.fieldOrder = s.fieldOrder;
}

int32_t ReportMp2StreamInfo(const SourceFileGroup* source, BeforeStreamInfoSent beforeSend,
                            void* beforeContext) {
  StreamReaderState& r = gReader;
  DecodedAudioFormat& audio = gDecodedAudio;
  // What a probe finds is this job's alone.
  audio.sourceSampleRate = audio.sourceBitRate = audio.sourceChannelCount = 0;
  memset(&audio.wave, 0, sizeof audio.wave);
  gMpegSourceLayer = 0;
  gMpegOutputChannels = 0;
  gJobBaseStamp = 0;
  gJobLastStamp = 0;

  // 1. The stream probe, its texts held back.
  gSavedHookFunction = gHostHook.function;
  gHostHook.function = ProbeMessageFilter;
  int32_t rc = 0;
  {
    job_timeline::Span probing("stream-probe");
    rc = RunStreamProbe(source);
  }
  // Restored before the result is checked, so a failed probe does not leave the filter installed
  // for later messages.
  gHostHook.function = gSavedHookFunction;
  if (rc != 1) return GetJobResult();
  if (gStreamFormat.picture.width == 0) return SetErrorBadStream();
  // A picture larger than any conversion takes is refused before the
  // reader or a decoder allocates for it.
  if (!PictureSizeConverted(gStreamFormat)) return SetErrorBadStream();

  // 3, 4. The rate as coded, then a pull-down code's own.
  const StreamFormat coded = gStreamFormat;
  // The override works on gStreamFormat only; the copy above keeps the rate and scan words for the
  // record's coded fields.
  const uint32_t pulldown = Words(gProbeInfo)[29];
  if (pulldown != 0) ApplyPulldownOverride(gStreamFormat, pulldown);

  // 5, 6. The probe run of the job's own reader.
  gJobState = kJobStarting;
  // These are cleared before the reader opens, since it may call MarkProbeDone at once; clearing
  // the flag afterwards could lose that call and leave the wait to the reader's end.
  gCancelFlag = 0;
  gProbeDone = 0;
  // The job asks for the camera metadata; the reader drops the request
  // where the source carries none.
  r.cameraMetadataWanted = gCameraMetadataWanted.load();
  rc = OpenStreamReader(source, 0, -1, MarkProbeDone);
  if (rc != 1) {
    gJobState = kJobStoppedByError;
    if (r.readerThread != nullptr || r.input != nullptr) CloseStreamReader();
    return GetJobResult();
  }
  gJobState = kJobRunning;
  {
    job_timeline::Span probing("probe-run");
    WaitForProbeRun();
  }

  // 7, 8. The audio stream's kind and its probe.
  gAudioSourceKind = kAudioSourceNone;
  if (GetJobResult() == 1 && r.audioPid != kNoPid && r.audioUnit != nullptr) {
    gAudioSourceKind = AudioSourceKindOf(r.audioUnit->streamType);
    job_timeline::Span probing("probe-audio");
    if (gAudioSourceKind != kAudioSourceNone) WaitForProbeAudio(gAudioSourceKind);
  }
  const int32_t audioProbe = ProbeSourceAudioFormat(gAudioSourceKind);
  StreamFormat& f = gStreamFormat;
  memset(&f.audio, 0, sizeof f.audio);
  f.audioLength = 0;
  f.audioDuration = 0.0;
  if (gAudioSourceKind != kAudioSourceNone && audio.wave.samplesPerSec != 0) {
    f.audio = audio.wave;
    // No audio length is measured here: the largest int32_t is set, and the duration follows from
    // it, about 44739 s at 48000 Hz.
    f.audioLength = 2147483647;
    f.audioDuration = 2147483647.0 / audio.wave.samplesPerSec;
  }

  // 9. The end scan, or the reader closed.
  const bool probeDone = gProbeDone.load() != 0;
  // The end scan needs audio enabled, a completed probe run and no error; otherwise the job state
  // is settled first and the reader closed.
  if (gAudioEnabled.load() != 0 && probeDone && GetJobResult() == 1) {
    job_timeline::Span scanning("end-scan");
    FinishProbeReader();
  } else {
    gJobState = GetJobResult() != 1 ? kJobStoppedByError : kJobFinished;
    CloseStreamReader();
  }

  // 10, 11. The record and its texts.
  SourceStreamInfo s{};
  s.size = sizeof s;
  if (probeDone) {
    SendRecordingDateText(r.probeCamera[2], r.probeCamera[3]);
    // Pictures without stamps start at 0, as the reader counts them when
    // nothing stamped the video; the unknown mark is no time to add to.
    int64_t first = r.firstVideoStamp.load();
    if (first == kUnknownStamp) first = 0;
    gJobBaseStamp = first;
    ProbeRunFindings found;
    found.videoDescriptors = r.videoDescriptors;
    found.audioDescriptors = r.audioDescriptors;
    found.partialTsDescriptor = r.partialTsDescriptor;
    found.audioEnabled = gAudioEnabled.load() != 0;
    FillVideoWords(s, f, coded, gProbeInfo, found);
    if (found.audioEnabled && f.frameRateNum != 0) {
      // The stamp at which the last frame starts, one frame before the end: 300 frames at
      // 30000/1001 from stamp 0 give 900900 - 3003 = 897897.
      gJobLastStamp = first + s.duration - int64_t(f.frameRateDen) * 90000 / f.frameRateNum;
    }
    SendStreamInfoTexts(s, f);
  }
  // Independent of probeDone: a source whose probe run did not complete can still report its
  // audio.
  if (audioProbe == 1 && audio.channelCount != 0 && gAudioSourceKind != kAudioSourceNone &&
      audio.sourceChannelCount != 0) {
    s.audioChannels = audio.sourceChannelCount;
    s.audioSampleRate = audio.sourceSampleRate;
    s.audioBitRate = audio.sourceBitRate;
    s.audioKind = SourceAudioNameIndex(gAudioSourceKind);
    SendSourceAudioText(s);
  }

  // 12, 13. To the host, and back.
  if (beforeSend != nullptr) beforeSend(s, beforeContext);
  int32_t one = 1;
  // Copied after beforeSend, so the call uses the hook as that callback left it. The info value of
  // 1 tells the host that this kHostText carries a record and not a text.
  HostHook hook = gHostHook;
  if (hook.function != nullptr) hook.function(kHostText, &s, &one, hook.context);
  TakeBackStreamInfo(s, f);
  return GetJobResult();
}
