#include "video/picture_stage.h"

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/gop_decoder.h"
#include "video/ordered_worker_stage.h"
#include "video/picture_convert.h"
#include "video/picture_mapping.h"
#include "video/sequential_decoder.h"
#include "video/stereo_stage.h"

std::atomic<uint32_t> gPicturesEnded{0};
std::atomic<uint32_t> gSourcePicturesTaken{0};

namespace {

constexpr uint32_t kWaitStepMs = 250;

struct PictureStage {
  EncoderPictureHead head;
  bool started = false;
  bool mappingApplied = false;
  mp2::PicturePlan* plan = nullptr;
  const uint8_t* background = nullptr;
};
PictureStage gStage;

struct MapSlot : OrderedSlot {
  EncoderPictureHead head;  // the stage's private copy
  VideoPicture* input = nullptr;
  VideoPicture* target = nullptr;  // encoder size, YUYV
  bool ownInput = false;           // input is the slot's own source-size picture
};
OrderedWorkerStage<MapSlot> gMapStage;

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
  if (config.stageMode != 0 || (config.mappingApplied && config.plan == nullptr)) {
    SetErrorInvalidParameter();
    return 0;
  }
  gStage.head = head;
  gStage.mappingApplied = config.mappingApplied;
  gStage.plan = config.plan;
  gStage.background = config.background;
  gStage.started = true;
  return 1;
}

void StopMapWorkers() {
  gMapStage.Stop();
  for (MapSlot& s : gMapStage.slots()) {
    if (s.ownInput) FreeVideoPicture(&s.input);
    s.input = nullptr;
    s.ownInput = false;
    FreeVideoPicture(&s.target);
  }
  gMapStage.slots().clear();
}

void StopPictureStage() {
  StopMapWorkers();
  StopStereoWorkers();
  if (gStage.plan != nullptr) FreeMapScratch(*gStage.plan);
  gStage = PictureStage{};
}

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
  int32_t r = gStereoMode.load() == 3 ? PullStereoPicture(out)
              : GopDecodingRuns()     ? PullGopDecodedPicture(out)
                                      : PullDecodedPicture(out);
  if (r == 0) {
    gPicturesEnded |= 1;
  } else {
    gSourcePicturesTaken += 1;
  }
  return r;
}

namespace {

// Frame-mapping feeder: the next source picture as the slot's YUYV input.
int32_t FillMapSlot(MapSlot& slot) {
  slot.head = gStage.head;
  VideoPicture* source = nullptr;
  if (PullSourcePicture(&source) == 0) return 0;
  if (!source->planar()) {
    if (slot.ownInput) FreeVideoPicture(&slot.input);
    slot.ownInput = false;
    slot.input = source;
    return 1;
  }
  if (!slot.ownInput) {
    slot.input = nullptr;
    if (AllocYuyvPicture(&slot.input) != 1) {
      FreeVideoPicture(&source);
      return 0;
    }
    slot.ownInput = true;
  }
  ConvertDecodedPictureToYuyv(slot.input->plane[0], *source);
  slot.input->info = source->info;
  slot.input->pictureWord = source->pictureWord;
  FreeVideoPicture(&source);
  return 1;
}

int32_t MapWorker(MapSlot& slot) {
  if (slot.target == nullptr && AllocTargetYuyvPicture(slot.head, &slot.target) != 1) {
    if (!slot.ownInput) FreeVideoPicture(&slot.input);
    return 0;
  }
  const int32_t r =
      MapFrameBuffers(*gStage.plan, slot.target->plane[0], slot.input->plane[0], gStage.background);
  slot.target->info = slot.input->info;
  slot.target->pictureWord = slot.input->pictureWord;
  if (!slot.ownInput) FreeVideoPicture(&slot.input);
  return r;
}

}  // namespace

int32_t PullMappedPicture(VideoPicture** out) {
  *out = nullptr;
  if (!gMapStage.started() && gMapStage.Start(FillMapSlot, MapWorker) != 1) return 0;
  MapSlot* slot = nullptr;
  if (gMapStage.Next(&slot) != 1 || slot->result != 1) return 0;
  VideoPicture* enc = nullptr;
  if (AllocEncoderPicture(&enc) != 1) return 0;
  ConvertYuyvToPlanar420(slot->head, *enc, slot->target->plane[0]);
  enc->info = slot->target->info;
  enc->pictureWord = slot->target->pictureWord;
  *out = enc;
  return 1;
}

int32_t PullEncoderPicture(VideoPicture** out) {
  *out = nullptr;
  if (gStage.mappingApplied) return PullMappedPicture(out);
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
