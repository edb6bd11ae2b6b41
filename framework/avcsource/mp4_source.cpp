/*
 * Opens an MP4/MOV clip as a job's source, runs its reader thread and closes it again.
 * OpenMp4Source parses the clip, resets gReader and gMp4Source, creates the queues and starts
 * Mp4ReaderThread. That thread starts the audio track, then the video track, and raises the end
 * flags when both are done. The threads signal each other through atomics that are polled with
 * short sleeps. CloseMp4Source frees the queues only after the reader thread has been joined.
 */
#include "avcsource/mp4_source.h"

#include <cstring>

#include "avcsource/access_unit_queue.h"
#include "avcsource/audio_pid_reader.h"
#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/mp4_audio_units.h"
#include "avcsource/ts_demux.h"
#include "camprobe/mp4_probe.h"
#include "common/job_words.h"
#include "plat/clock.h"
#include "probecommon/job_error.h"

Mp4SourceState gMp4Source;

namespace {

constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// The parse state of this job's clip: parsed on the first call, kept for
// the later ones. A different source is parsed anew, so that a job never
// reads the tables of the clip before it.
bool ParsedClip(const NormalizedSource& source) {
  Mp4ParseState& p = Mp4State();
  if (p.state != 0 &&
      memcmp(source.storage, gMp4Source.source.storage, sizeof source.storage) != 0) {
    // The test below relies on this setting the state back to 0.
    Mp4FreeAll();
  }
  if (p.state == 0) {
    // Kept in the global because the track threads open their files from it after the caller's
    // local copy is gone.
    gMp4Source.source = source;
    Mp4ProbeFile(gMp4Source.source.group());
  }
  return p.state == 1;
}

void WaitFlag(const std::atomic<int32_t>& flag, uint32_t stepMs) {
  while (flag.load() == 0) plat::sleepMs(stepMs);
}

// Starts a track thread; null (the track then counts as ended) when it
// cannot start.
plat::Thread* StartTrack(void (*body)(), std::atomic<int32_t>& ended) {
  // Cleared before the start: done afterwards, it could wipe out the end mark of a track that
  // finished at once.
  ended = 0;
  plat::Thread* t = StartAvcThread(body);
  if (t == nullptr) {
    ended = 1;
    SetErrorInternal();
  }
  return t;
}

}  // namespace

uint32_t Mp4StartSample(int64_t start, uint32_t count, uint64_t fileSize) {
  if (count < 60) return 0;
  // A 64-bit position times a 32-bit count can exceed 64 bits.
  unsigned __int128 at = 0;
  if (start < 0) {
    // Adding 1 before negating keeps the smallest int64_t from overflowing. A start of -501 is 500
    // per mille, sample 500 of 1000.
    at = (unsigned __int128)(uint64_t(-(start + 1))) * count / 1000;
  } else if (fileSize > 0) {
    at = (unsigned __int128)(uint64_t(start)) * count / fileSize;
  }
  // With 101 samples the limit is 41, which the rounding to even makes 40.
  if (at > count - 60) at = count - 60;
  return uint32_t(at) & ~1u;
}

int32_t OpenMp4Source(const SourceFileGroup* source, int64_t start, int32_t) {
  StreamReaderState& r = gReader;
  AvcSourceState& s = gAvcSource;
  Mp4SourceState& m = gMp4Source;
  NormalizedSource normalized;
  // Nothing in gReader has changed yet, so a refused clip leaves it as it was for the
  // transport-stream path.
  if (NormalizeSourceSpec(source, &normalized) != 1 || !ParsedClip(normalized)) return 0;
  const Mp4ParseState& p = Mp4State();

  r.pmtPid = kMp4PmtPid;
  r.pcrPid = kMp4PcrPid;
  r.videoPid = kMp4VideoPid;
  r.source = m.source.group();
  r.input = nullptr;
  r.fileSize = int64_t(p.groupSize);
  r.fileSizeKb = r.fileSize / 1024;
  r.bytesRead = 0;
  r.startPosition = 0;
  r.audioStampsPastPriming = 1;

  m.sampleCount = 0;
  for (const Mp4SampleTableNode& n : p.video.nodes) m.sampleCount += n.sampleCount;
  m.currentSample = 0;
  m.startSample = s.probeRun ? 0 : Mp4StartSample(start, m.sampleCount, p.groupSize);
  r.startedMidFile = m.startSample > 1 ? 1 : 0;
  // The audio thread waits for this to become known; a value left from an earlier clip would
  // release it too soon.
  m.startTime = kUnknownStamp;
  m.baseTime = 0;
  m.audioStreamType = 0;
  m.videoEnded = 1;
  m.audioEnded = 1;

  int32_t rc = s.gopMode ? CreateAvcFrameSlots()
                         : CreateAccessUnitQueue(gAvcFrameRateNum.load(), gAvcFrameRateDen.load());
  if (rc == 1) rc = AllocAudioByteQueue();
  if (rc != 1) return GetJobResult();
  s.pictureCount = 0;
  r.audioBytes = 0;
  s.readerThread = StartAvcThread(Mp4ReaderThread);
  if (s.readerThread == nullptr) {
    // No thread will raise the end flags, so they are raised here.
    gInputEnded = 1;
    gReaderEnded = 1;
    return SetErrorInternal();
  }
  return 1;
}

void Mp4ReaderThread() {
  StreamReaderState& r = gReader;
  Mp4SourceState& m = gMp4Source;
  const uint32_t type = Mp4State().sound.type;
  // Both flags are cleared before either track starts. The audio track gives up waiting for the
  // start time once videoEnded is set, so a 1 left here could end it before the video began.
  m.videoEnded = 0;
  m.audioEnded = 0;
  void (*audio)() = type == FourCc("mp4a") ? Mp4AudioReadThread
                    : IsMp4LpcmType(type)  ? Mp4LpcmReadThread
                                           : nullptr;
  if (audio != nullptr && Mp4State().audio.present) {
    r.audioReaderEnded = 0;
    m.audioThread = StartTrack(audio, m.audioEnded);
    // The video starts only when the audio has named its stream type or ended, or when the job
    // stops.
    while (m.audioStreamType.load() == 0 && m.audioEnded.load() == 0 && JobKeepsRunning()) {
      plat::sleepMs(gAvcTiming.stopStepMs);
    }
  } else {
    m.audioEnded = 1;
  }
  m.videoThread = StartTrack(Mp4VideoReadThread, m.videoEnded);
  // This wait has no stop test of its own: it relies on both track bodies setting their flag on
  // every way out.
  while (m.videoEnded.load() == 0 || m.audioEnded.load() == 0) {
    plat::sleepMs(gAvcTiming.queueStepMs);
  }
  JoinAvcThread(m.videoThread);
  JoinAvcThread(m.audioThread);
  r.audioReaderEnded = 1;
  gInputEnded = 1;
  SettleAvStartOffsetAtEnd();
  // Raised last, after the start offset is settled, because CloseMp4Source waits for this flag.
  gReaderEnded = 1;
}

// Blocks until the job state is at least kJobStoppedByError, so the state must be set by then, as
// EndMp4Probe does before its call.
void CloseMp4Source() {
  AvcSourceState& s = gAvcSource;
  while (gJobState.load() < kJobStoppedByError) plat::sleepMs(gAvcTiming.stopStepMs);
  if (s.readerThread != nullptr) WaitFlag(gReaderEnded, gAvcTiming.stopStepMs);
  JoinAvcThread(s.readerThread);
  gReaderEnded = 1;
  FreeAudioByteQueue();
  FreeAccessUnitQueue();
  FreeAvcGopReader();
  FreeTsDemuxBuffers();
}

int32_t EndMp4Probe() {
  gJobState = kJobFinished;
  CloseMp4Source();
  return GetJobResult();
}

// Either pointer may be null. Once the video is being read, the value counts from the start
// sample, not from 0.
void Mp4SourceProgress(int64_t* value, int64_t* total) {
  if (value != nullptr) *value = gMp4Source.currentSample.load();
  if (total != nullptr) *total = gMp4Source.sampleCount;
}
