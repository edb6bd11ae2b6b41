#include "video/decode_side.h"

#include "common/job_words.h"
#include "job/job_settings.h"
#include "plat/clock.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "reader/stream_reader.h"
#include "video/gop_decoder.h"
#include "video/picture_stage.h"
#include "video/sequential_decoder.h"

DecodeSideAudio gDecodeSideAudio;
uint32_t gStartFrame = 0;
uint32_t gStartSample = 0;
int64_t gBaseStamp = kUnknownStamp;

namespace {

// The start's waits (the first stamps, the first sequence) poll in short
// steps: the whole job waits on them.
constexpr uint32_t kStartWaitStepMs = 1;

bool gAudioStarted = false;

// Fails the run: every thread already started sees JobState 2 and leaves.
int32_t FailStart() {
  gJobState = kJobStoppedByError;
  int32_t r = GetJobResult();
  return r == 1 ? SetErrorInternal() : r;
}

}  // namespace

namespace {

// Steps both forms share: the reader, and the start frame and sample from
// the run's first video stamp. 1, or 0 when the start is over (a stop
// during the wait, or a failure with the result set).
int32_t OpenAndAlign(const SourceFileGroup* source, int64_t start, int32_t workers,
                     int32_t* result) {
  gDecodersDone = 1;
  gJobState = kJobStarting;
  gAudioStarted = false;
  ClearSequenceInfo();
  gPicturesEnded = 0;
  int32_t r = OpenStreamReader(source, start, workers, nullptr);
  if (r != 1) {
    *result = FailStart();
    return 0;
  }
  gStartFrame = gStartSample = 0;
  gDecodedPictures = 0;

  StreamReaderState& reader = gReader;
  if (gAudioEnabled.load() != 0) {
    while (reader.avStartOffset.load() == kUnknownStamp && gReaderEnded.load() == 0) {
      if (!JobKeepsRunning()) {
        *result = 1;
        return 0;
      }
      plat::sleepMs(kStartWaitStepMs);
    }
    const int64_t first = reader.firstVideoStamp.load();
    if (first != kUnknownStamp) {
      if (gBaseStamp == kUnknownStamp || first < gBaseStamp) gBaseStamp = first;
      const uint32_t num = reader.frameRateNum != 0 ? reader.frameRateNum : 30000;
      const uint32_t den = reader.frameRateDen != 0 ? reader.frameRateDen : 1001;
      const int64_t period = int64_t(den) * 90000 / num;
      if (period > 0) gStartFrame = uint32_t((first - gBaseStamp) / period);
      const int64_t rate = gDecodeSideAudio.sampleRate ? gDecodeSideAudio.sampleRate() : 0;
      gStartSample = uint32_t(rate * int64_t(den) * int64_t(gStartFrame) / num);
    }
  }
  return 1;
}

int32_t StartAudioDecoder() {
  if (gDecodeSideAudio.start) {
    if (gDecodeSideAudio.start() != 1) return 0;
    gAudioStarted = true;
  }
  return 1;
}

bool gGopForm = false;

int32_t StartGopDecoding(const SourceFileGroup* source, int64_t start, int32_t workers) {
  gGopForm = true;
  gGopDecoder.liveWorkers = 0;
  int32_t result = 1;
  if (OpenAndAlign(source, start, workers, &result) == 0) return result;
  if (CreateGopDecodeSlots() != 1) return FailStart();
  if (StartGopDecodeManager() != 1) return FailStart();
  // The picture stages read the sequence data; a manager that ended (a
  // source without a picture) leaves its done flag set for the pulls.
  while (gSequenceInfo.load() == nullptr && gDecodersDone.load() == 0)
    plat::sleepMs(kStartWaitStepMs);
  if (StartAudioDecoder() != 1) return FailStart();
  if (GetJobResult() != 1) return FailStart();
  return 1;
}

}  // namespace

int32_t StartSequentialDecoding(const SourceFileGroup* source, int64_t start) {
  gGopForm = false;
  int32_t result = 1;
  if (OpenAndAlign(source, start, 0, &result) == 0) return result;
  if (CreateDecodedPictureQueue() != 1) return FailStart();
  if (StartAudioDecoder() != 1) return FailStart();
  gDecodersDone = 0;
  if (StartSequentialDecoder() != 1 || GetJobResult() != 1) return FailStart();
  return 1;
}

int32_t StartDecoding(const SourceFileGroup* source, int64_t start, int32_t workers) {
  if (workers > 0) return StartGopDecoding(source, start, workers);
  return StartSequentialDecoding(source, start);
}

int32_t StopDecoding() {
  // Waits for a running job to end; a job refused before its decode side
  // started is not running, and each part below stops only what started.
  while (gJobState.load() == kJobRunning) plat::sleepMs(100);
  if (gGopForm) {
    JoinGopDecodeManager();
    FreeGopDecodeSlots();
  } else {
    StopSequentialDecoder();
    FreeDecodedPictureQueue();
  }
  gGopForm = false;
  if (gAudioStarted && gDecodeSideAudio.stop) gDecodeSideAudio.stop();
  gAudioStarted = false;
  // A reader that was never opened has nothing to close.
  if (gReader.input == nullptr) return GetJobResult();
  return CloseStreamReader();
}
