#include "video/picture_stage.h"

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/gop_decoder.h"
#include "video/picture_convert.h"
#include "video/sequential_decoder.h"

std::atomic<uint32_t> gPicturesEnded{0};
std::atomic<uint32_t> gSourcePicturesTaken{0};

namespace {

constexpr uint32_t kWaitStepMs = 250;

struct PictureStage {
  EncoderPictureHead head;
  bool started = false;
};
PictureStage gStage;

int32_t PullFromMpegDecoder(VideoPicture** out);
std::atomic<DecodedPictureSource> gPictureSource{PullFromMpegDecoder};

}  // namespace

void InstallDecodedPictureSource(DecodedPictureSource source) {
  gPictureSource = source != nullptr ? source : PullFromMpegDecoder;
}

int32_t PullDecodedPicture(VideoPicture** out) { return gPictureSource.load()(out); }

int32_t StartPictureStage(const EncoderPictureHead& head, const PictureStageConfig& config) {
  gStage = PictureStage{};
  gPicturesEnded = 0;
  gSourcePicturesTaken = 0;
  if (config.stageMode != 0 || config.mappingApplied) {
    SetErrorInvalidParameter();
    return 0;
  }
  gStage.head = head;
  gStage.started = true;
  return 1;
}

void StopPictureStage() { gStage = PictureStage{}; }

namespace {

int32_t PullFromMpegDecoder(VideoPicture** out) {
  *out = nullptr;
  ByteQueue* q = gSeqDecoder.decodedQueue;
  if (q == nullptr) return 0;
  for (;;) {
    if (!JobKeepsRunning()) return 0;
    if (q->stored.load() >= kPointerBytes) break;
    // The decoder is done only after its last put, so a queue that is
    // empty after the flag is read stays empty.
    if (gDecodersDone.load() != 0 && q->stored.load() < kPointerBytes) return 0;
    q->dataEvent.wait(kWaitStepMs);
  }
  VideoPicture* p = nullptr;
  if (ByteQueueGet(q, &p, kPointerBytes) != 1) return 0;
  *out = p;
  return 1;
}

}  // namespace

int32_t PullSourcePicture(VideoPicture** out) {
  int32_t r = GopDecodingRuns() ? PullGopDecodedPicture(out) : PullDecodedPicture(out);
  if (r == 0) {
    gPicturesEnded |= 1;
  } else {
    gSourcePicturesTaken += 1;
  }
  return r;
}

int32_t PullEncoderPicture(VideoPicture** out) {
  *out = nullptr;
  VideoPicture* source = nullptr;
  if (PullSourcePicture(&source) == 0) return 0;
  if (source->planar() && PictureSizesMatch() &&
      gSequenceInfo.load()->lumaWidth == gStage.head.lumaWidth) {
    *out = source;
    return 1;
  }
  VideoPicture* enc = nullptr;
  if (AllocEncoderPicture(&enc) != 1) {
    FreeVideoPicture(&source);
    return 0;
  }
  CopyToEncoderPicture(gStage.head, *enc, *source);
  enc->info = source->info;
  enc->pictureWord = source->pictureWord;
  FreeVideoPicture(&source);
  *out = enc;
  return 1;
}
