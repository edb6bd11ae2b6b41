/*
 * Opens, runs, probes and closes an H.264 source, keeping its state in gReader and gAvcSource.
 * StartAvcSource opens the input through OpenAvcSource, waits until audio and video can be aligned
 * and then starts the decoders; StopAvcSource waits for them and ends in CloseAvcSource.
 * ProbeAvcTail instead looks for the last stamp of an open source and closes it itself. Threads
 * report through ended and done flags and the job result, which the waits here depend on.
 */
#include "avcsource/avc_source.h"

#include "audio/aac_decoder.h"
#include "audio/ac3_decoder.h"
#include "audio/audio_source_kind.h"
#include "audio/decoded_audio_format.h"
#include "audio/lpcm_decoder.h"
#include "audio/mpeg_audio_decoder.h"
#include "avcsource/access_unit_queue.h"
#include "avcsource/audio_pid_reader.h"
#include "avcsource/avc_gop_decode.h"
#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/decode_output.h"
#include "avcsource/sequential_decode.h"
#include "avcsource/ts_demux.h"
#include "common/job_timeline.h"
#include "common/job_words.h"
#include "common/source_normalize.h"
#include "plat/clock.h"
#include "probecommon/job_error.h"
#include "reader/stream_reader.h"

namespace {

constexpr uint32_t kInputBuffer = 65536;
constexpr uint64_t kSlotMemoryBytes = 1008ull << 20;

NormalizedSource gNormalized;

void WaitJobStopped() {
  const plat::PollSleep sleep(gAvcTiming.stopStepMs);
  while (gJobState.load() < kJobStoppedByError) sleep();
}

// Zero or negative workers count as one. With 4 workers there are 5 frame slots and 4 decode
// slots, or 5 decode slots above 1008 MiB of memory; with one worker there are 3 frame slots and 2
// decode slots.
void SizeSlots(int32_t workers) {
  AvcSourceState& s = gAvcSource;
  const int32_t n = workers > 0 ? workers : 1;
  s.workers = n;
  const MachineInfo machine = s.machine != nullptr ? s.machine() : CurrentMachine();
  s.decodeSlots = n + (machine.physicalBytes > kSlotMemoryBytes ? 1 : 0);
  if (s.decodeSlots < 2) s.decodeSlots = 2;
  s.frameSlots = n < 2 ? 3 : n + 1;
}

void StopAudioDecoderOfKind() {
  switch (gAudioSourceKind.load()) {
    case kAudioSourceMpeg:
      StopMpegAudioDecoder();
      break;
    case kAudioSourceAac:
      StopAacDecoder();
      break;
    case kAudioSourceAc3:
      StopAc3Decoder();
      break;
    case kAudioSourceLpcm:
      StopLpcmDecoder();
      break;
    default:
      break;
  }
}

}  // namespace

// avStartOffset has to return to kUnknownStamp because StartAvcSource waits for it to change. The
// input pointer is dropped without closing the file, so an open source must have gone through
// CloseAvcSource before.
void ResetAvcTimeStamps() {
  StreamReaderState& r = gReader;
  r.lastVideoStamp = kUnknownStamp;
  r.firstVideoStamp = kUnknownStamp;
  r.firstAudioStamp = kUnknownStamp;
  r.avStartOffset = kUnknownStamp;
  r.audioStampsPastPriming = 0;
  r.stampAnchor = -1;
  r.videoStamps.reset();
  r.audioStamps.reset();
  r.input = nullptr;
  r.audioQueue = nullptr;
}

int32_t OpenAvcSource(const SourceFileGroup* source, int32_t startLow, int32_t startHigh,
                      int32_t workers, AvcProbeDecode probeDecode) {
  StreamReaderState& r = gReader;
  AvcSourceState& s = gAvcSource;
  // The low half is made unsigned first so that its sign does not spread over the high half:
  // startLow -1 with startHigh 0 gives 4294967295.
  const int64_t start = int64_t(uint64_t(uint32_t(startHigh)) << 32 | uint32_t(startLow));
  s.isMp4 = 0;
  // A negative count, the probe, also reads into frame slots; only zero selects the access unit
  // queue.
  s.gopMode = workers != 0;
  s.probeRun = workers < 0;
  SizeSlots(workers);
  if (s.probeRun && probeDecode == nullptr) return SetErrorInvalidParameter();
  s.probeDecode = s.probeRun ? probeDecode : nullptr;
  s.probeStampCount = 0;
  s.collectionStopped = 0;

  gReaderEnded = 0;
  gInputEnded = 0;
  r.audioReaderEnded = 1;
  s.tailScan = 0;
  gReaderStopRequest = 0;
  s.fieldPairingFailed = 0;
  ResetAvcTimeStamps();
  if (ResetTsDemuxState() != 1) return GetJobResult();

  // An MP4/MOV clip shares the mode, the flags and the demultiplexer's
  // state set above; a failed attempt leaves no error behind.
  if (gAvcMp4Hooks.open != nullptr) {
    const int32_t rc = gAvcMp4Hooks.open(source, start, workers);
    if (rc == 1) {
      s.isMp4 = 1;
      return 1;
    }
  }
  ClearJobError();

  if (NormalizeSourceSpec(source, &gNormalized) != 1) return SetErrorOpenInput();
  r.source = gNormalized.group();
  if (OpenSegmentedFile(&r.input, r.source, 0, kInputBuffer) != 1) return GetJobResult();
  const int64_t size = SeekFile(r.input, 0, 2);
  if (size < 0) return SetErrorSeek();
  r.fileSize = size;
  r.fileSizeKb = size / 1024;
  r.startPosition = s.probeRun ? 0 : StartPositionFor(start, size, r.gopBytes, r.packetSize);
  // The GOP reader treats a start inside the file as an open start and drops the leading B
  // pictures, whose references it has not seen.
  r.startedMidFile = r.startPosition != 0;
  if (SeekFile(r.input, 0, 0) < 0) return SetErrorSeek();
  r.bytesRead = 0;

  int32_t rc = s.gopMode ? CreateAvcFrameSlots()
                         : CreateAccessUnitQueue(gAvcFrameRateNum.load(), gAvcFrameRateDen.load());
  if (rc == 1) rc = AllocAudioByteQueue();
  if (rc != 1) return GetJobResult();
  s.pictureCount = 0;
  r.audioBytes = 0;
  s.readerThread = StartAvcThread(TsReaderThread);
  if (s.readerThread == nullptr) {
    // No thread will raise these flags now, and a later wait on them would never return.
    gInputEnded = 1;
    gReaderEnded = 1;
    return SetErrorInternal();
  }
  return 1;
}

int32_t StartAvcSource(const SourceFileGroup* source, int32_t startLow, int32_t startHigh,
                       int32_t workers) {
  // OpenAvcSource takes a negative count for a probe, so it is translated here: -4 becomes 8 slice
  // threads and sequential decoding with 0 workers.
  if (workers < 0) {
    gAvcSliceThreads = 2 * -workers;
    workers = 0;
  } else {
    gAvcSliceThreads = 0;
  }
  gAvcSource.runningGopWorkers = 0;
  // The marks tell the job whether this run's failure asks for another run
  // decoding sequentially; nothing of an earlier run may answer for it.
  gAvcSource.fieldPairingFailed = 0;
  gAvcGopRetry = 0;
  // Done until a decoder really starts, so that a stop before that point has nothing to wait for.
  gAudioDecoderDone = 1;
  gDecodersDone = 1;
  gJobState = kJobStarting;
  gCancelFlag = 0;

  int32_t rc = OpenAvcSource(source, startLow, startHigh, workers, nullptr);
  if (rc != 1) return rc;
  gAvcOutput.decodedPictures = 0;

  // The decoders start once audio and video can be aligned: the offset is
  // known, or the input has ended (or failed) without one.
  const StreamReaderState& r = gReader;
  const plat::PollSleep sleep(gAvcTiming.startStepMs);
  while (r.avStartOffset.load() == kUnknownStamp && gReaderEnded.load() == 0 &&
         GetJobResult() == 1) {
    if (!JobKeepsRunning()) return 1;
    sleep();
  }
  if (!JobKeepsRunning()) return 1;

  if (GetJobResult() == 1) {
    rc = CreateDecodeOutputQueues(gAvcFrameRateNum.load(), gAvcFrameRateDen.load());
    if (rc == 1 && gAvcSource.gopMode) {
      StartAvcGopDecoding();
    } else if (rc == 1) {
      // Cleared before the thread exists: cleared afterwards, it could wipe out the mark of a
      // thread that had already finished, and StopAvcSource would wait for ever.
      gDecodersDone = 0;
      gAvcSource.decodeThread = StartAvcThread(AvcSequentialDecodeThread);
      if (gAvcSource.decodeThread == nullptr) {
        gDecodersDone = 1;
        SetErrorInternal();
      }
    }
  }
  if (GetJobResult() == 1) {
    switch (gAudioSourceKind.load()) {
      case kAudioSourceMpeg:
        StartMpegAudioDecoder();
        break;
      case kAudioSourceAac:
        StartAacDecoder();
        break;
      case kAudioSourceAc3:
        StartAc3Decoder();
        break;
      case kAudioSourceLpcm:
        StartLpcmDecoder();
        break;
      default:
        break;
    }
  }
  rc = GetJobResult();
  if (rc != 1) {
    // Lets a following StopAvcSource through, which waits for the job state to reach this value
    // before it tears anything down.
    gJobState = kJobStoppedByError;
    return rc;
  }
  return 1;
}

// The job state must be at a stopped value or about to reach one, or the first wait does not end.
// The decoder threads are joined before their output queues are destroyed, and the reader goes
// last, in CloseAvcSource.
void StopAvcSource() {
  WaitJobStopped();
  {
    job_timeline::Span waiting("wait-decoders");
    {
      job_timeline::Span flag("wait-done-flag");
      WaitAvcFlag(gDecodersDone, gAvcTiming.stopStepMs);
    }
    {
      job_timeline::Span join("join-decode-thread");
      JoinAvcThread(gAvcSource.decodeThread);
    }
    job_timeline::Span gop("join-gop");
    JoinAvcGopDecoding();
  }
  DestroyDecodeOutputQueues();
  {
    job_timeline::Span stopping("stop-audio-decoder");
    StopAudioDecoderOfKind();
  }
  job_timeline::Span closing("close-source");
  CloseAvcSource();
}

void CloseAvcSource() {
  StreamReaderState& r = gReader;
  AvcSourceState& s = gAvcSource;
  if (s.isMp4) {
    if (gAvcMp4Hooks.close != nullptr) gAvcMp4Hooks.close();
    return;
  }
  // The reader and audio threads are joined before the queues, slots and files they work on are
  // freed. After StopAvcSource this wait passes at once.
  WaitJobStopped();
  if (s.readerThread != nullptr) WaitAvcFlag(gReaderEnded, gAvcTiming.stopStepMs);
  JoinAvcThread(s.readerThread);
  JoinAvcThread(s.audioThread);
  gReaderEnded = 1;
  FreeAudioByteQueue();
  FreeAccessUnitQueue();
  FreeAvcGopReader();
  FreeTsDemuxBuffers();
  if (r.audioInput != nullptr) CloseSegmentedFile(&r.audioInput);
  if (r.input != nullptr) CloseSegmentedFile(&r.input);
}

int32_t ProbeAvcTail() {
  StreamReaderState& r = gReader;
  AvcSourceState& s = gAvcSource;
  if (s.isMp4) return gAvcMp4Hooks.endProbe != nullptr ? gAvcMp4Hooks.endProbe() : GetJobResult();
  const int64_t read = r.bytesRead.load();
  if (s.readerThread != nullptr && read <= 3 * r.fileSize / 4) {
    gJobState = kJobFinished;
    WaitAvcFlag(gReaderEnded, gAvcTiming.stopStepMs);
    JoinAvcThread(s.readerThread);
    JoinAvcThread(s.audioThread);
    int64_t position = 0;
    // With less than about a quarter read, the second reader starts near the end. For a file of
    // 1000000 bytes, 100000 read and 188-byte packets, position is 800000, lowered to 799940 so
    // that it is a multiple of the packet size.
    if (2 * read < r.fileSize / 2) {
      position = r.fileSize - 2 * read;
      position -= position % r.packetSize;
    }
    int32_t rc = SeekFile(r.input, position, 0) < 0 ? SetErrorSeek() : 1;
    if (rc == 1) rc = RestartVideoBuffers();
    if (rc == 1) {
      s.tailScan = 1;
      // The state leaves finished and both ended flags are lowered before the second reader
      // starts, so that it does not find the job already over and the wait below does not pass on
      // the first reader's flag.
      gJobState = kJobStarting;
      gInputEnded = 0;
      gReaderEnded = 0;
      s.readerThread = StartAvcThread(TsReaderThread);
      if (s.readerThread == nullptr) {
        gReaderEnded = 1;
        SetErrorInternal();
      }
      WaitAvcFlag(gReaderEnded, gAvcTiming.stopStepMs);
    }
  } else {
    // The reader goes on to the end for the last stamp, taking no more
    // audio. A probe run's reader drops its units itself; a conversion
    // run's unit queue has no consumer any more, so that reader stops.
    s.collectionStopped = 1;
    if (!s.probeRun) gReaderStopRequest = 1;
    if (s.readerThread != nullptr) WaitAvcFlag(gReaderEnded, gAvcTiming.stopStepMs);
  }
  // CloseAvcSource begins by waiting for a stopped job state; if this were set later, the thread
  // would be waiting for itself.
  gJobState = kJobFinished;
  CloseAvcSource();
  return GetJobResult();
}

void AvcSourceProgress(int64_t* value, int64_t* total) {
  if (gAvcSource.isMp4 && gAvcMp4Hooks.progress != nullptr) {
    gAvcMp4Hooks.progress(value, total);
    return;
  }
  // Both values count units of 1024 bytes, and a null pointer skips its value.
  if (value != nullptr) *value = gReader.bytesRead.load() / 1024;
  if (total != nullptr) *total = gReader.fileSizeKb;
}
