/*
 * Feeds the encoder with pictures. StartPictureStage stores the job's settings in one shared
 * state, and PullEncoderPicture uses them to choose between the field stage, the inline stage, the
 * frame-mapping workers and a direct path. On the mapping path FillMapSlot pulls a source picture
 * and makes it YUYV, MapWorker maps it into the slot's target, and PullMappedPicture delivers the
 * result. Pictures change owner as they are pulled, so each path must pass on or free what it
 * took. StopPictureStage ends the workers before it releases what they use.
 */
#include "video/picture_stage.h"

#include <utility>

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/deinterlacer.h"
#include "video/field_stage.h"
#include "video/gop_decoder.h"
#include "video/ordered_worker_stage.h"
#include "video/picture_convert.h"
#include "video/picture_mapping.h"
#include "video/picture_stage_state.h"
#include "video/sequential_decoder.h"
#include "video/stage_encoder_picture.h"
#include "video/stereo_stage.h"

std::atomic<uint32_t> gPicturesEnded{0};
std::atomic<uint32_t> gSourcePicturesTaken{0};
PictureStageState gPictureStage;

namespace {

constexpr uint32_t kWaitStepMs = 250;
PictureStageState& gStage = gPictureStage;
std::atomic<bool> gTestModes{false};

bool StageModeTaken(int32_t mode) {
  // Modes 1 and 4 pass only while the test switch is on; values such as 2 and 5 are refused either
  // way.
  if (mode == 0 || mode == 3 || mode == 6 || mode == 7) return true;
  return gTestModes.load() && (mode == 1 || mode == 4);
}

void ClearStage() {
  gStage.head = EncoderPictureHead{};
  gStage.started = false;
  gStage.mappingApplied = false;
  gStage.stageMode = 0;
  // The plan and the background are borrowed from the job, so they are only forgotten here, while
  // the stage's own pictures are freed.
  gStage.plan = nullptr;
  gStage.background = nullptr;
  gStage.firstFieldParity = 0;
  gStage.ratesDiffer = false;
  FreeVideoPicture(&gStage.sourceFrame);
  FreeVideoPicture(&gStage.targetFrame);
  for (VideoPicture*& p : gStage.scratch) FreeVideoPicture(&p);
}

struct MapSlot : OrderedSlot {
  EncoderPictureHead head;  // the stage's private copy
  VideoPicture* input = nullptr;
  VideoPicture* target = nullptr;  // encoder size, YUYV
  VideoPicture* planar = nullptr;  // the target converted, until the consumer takes it
  bool ownInput = false;           // input is the slot's own source-size picture

  // Only the filled input changes places with the spare's. The target and planar pictures stay
  // with their slots and the worker can use them again.
  void TakeFilled(MapSlot& spare) {
    std::swap(head, spare.head);
    std::swap(input, spare.input);
    std::swap(ownInput, spare.ownInput);
  }
};
OrderedWorkerStage<MapSlot> gMapStage;

int32_t PullFromMpegDecoder(VideoPicture** out);
std::atomic<DecodedPictureSource> gPictureSource{PullFromMpegDecoder};

}  // namespace

void InstallDecodedPictureSource(DecodedPictureSource source) {
  // Null falls back to the MPEG decoder's queue, so the stored pointer can be called without a
  // check.
  gPictureSource = source != nullptr ? source : PullFromMpegDecoder;
}

int32_t PullDecodedPicture(VideoPicture** out) { return gPictureSource.load()(out); }

void SetPictureStageTestModes(bool allow) { gTestModes = allow; }

int32_t StartPictureStage(const EncoderPictureHead& head, const PictureStageConfig& config) {
  ClearStage();
  gPicturesEnded = 0;
  gSourcePicturesTaken = 0;
  // Checked before any setting is stored, so a refused start leaves the stage cleared and not
  // marked as started.
  if (!StageModeTaken(config.stageMode) || (config.mappingApplied && config.plan == nullptr)) {
    SetErrorInvalidParameter();
    return 0;
  }
  gStage.head = head;
  gStage.mappingApplied = config.mappingApplied;
  gStage.stageMode = config.stageMode;
  gStage.plan = config.plan;
  gStage.background = config.background;
  gStage.firstFieldParity = config.firstFieldParity;
  // Only inequality counts: 1 and 1 give false, 2 and 1 give true.
  gStage.ratesDiffer = config.halvingFlag != config.doublingFlag;
  gStage.started = true;
  if (config.stageMode == 0) return 1;
  DeinterlacerConfig d;
  d.progressive = config.sourceProgressive;
  d.bottomFirst = config.sourceBottomFirst;
  bool ok = CreateDeinterlacer(d) == 1;
  if (ok && !config.mappingApplied) {
    // Once one allocation has failed, ok short-circuits the others; the stop below frees those
    // already made.
    for (VideoPicture*& p : gStage.scratch) ok = ok && AllocTargetYuyvPicture(head, &p) == 1;
  }
  if (!ok) {
    StopPictureStage();
    SetErrorNoMemory();
    return 0;
  }
  return 1;
}

void StopMapWorkers() {
  StopStageEncoderPictures(gMapStage, [](MapSlot& s) {
    // A borrowed input is left only in a filled spare the stop kept from
    // its worker; the worker frees the others.
    FreeVideoPicture(&s.input);
    s.ownInput = false;
    FreeVideoPicture(&s.target);
    FreeVideoPicture(&s.planar);
  });
}

void StopPictureStage() {
  // Workers go first, because they may still be using the plan and the deinterlacer. The scratch
  // buffers are freed before ClearStage, which forgets the plan that holds them.
  StopFieldStageWorkers();
  StopMapWorkers();
  StopStereoWorkers();
  if (gStage.plan != nullptr) FreeMapScratch(*gStage.plan);
  DestroyDeinterlacer();
  ClearStage();
}

namespace {

int32_t PullFromMpegDecoder(VideoPicture** out) {
  *out = nullptr;
  ByteQueue* q = gSeqDecoder.decodedQueue;
  if (q == nullptr) return 0;
  for (;;) {
    if (!JobKeepsRunning()) return 0;
    // The queue carries picture pointers as bytes, so a picture is ready only once a whole pointer
    // is stored.
    if (q->stored.load() >= kPointerBytes) break;
    // The decoder is done only after its last put, so a queue that is
    // empty after the flag is read stays empty.
    if (gDecodersDone.load() != 0 && q->stored.load() < kPointerBytes) return 0;
    // The wait is limited to 250 ms, so the loop gets back to the stop check even when no data
    // arrives.
    q->dataEvent.wait(kWaitStepMs);
  }
  VideoPicture* p = nullptr;
  if (ByteQueueGet(q, &p, kPointerBytes) != 1) return 0;
  *out = p;
  return 1;
}

}  // namespace

int32_t PullSourcePicture(VideoPicture** out) {
  // Stereo mode 3 takes precedence over GOP decoding, and the installed source serves the
  // remaining jobs.
  int32_t r = gStereoMode.load() == 3 ? PullStereoPicture(out)
              : GopDecodingRuns()     ? PullGopDecodedPicture(out)
                                      : PullDecodedPicture(out);
  // Any 0 sets the end bit, whether the pictures ran out or the job was stopped.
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
    // A packed source replaces the slot's own picture, which must be freed before its pointer is
    // overwritten.
    if (slot.ownInput) FreeVideoPicture(&slot.input);
    slot.ownInput = false;
    slot.input = source;
    return 1;
  }
  if (!slot.ownInput) {
    // A borrowed input from an earlier round was already freed by MapWorker, so the pointer is
    // dropped and not freed again.
    slot.input = nullptr;
    if (AllocYuyvPicture(&slot.input) != 1) {
      FreeVideoPicture(&source);
      return 0;
    }
    slot.ownInput = true;
  }
  ConvertDecodedPictureToYuyv(slot.input->plane[0], *source);
  // The conversion fills pixels only; the picture's information is carried over separately, before
  // the source is freed.
  slot.input->info = source->info;
  slot.input->pictureWord = source->pictureWord;
  FreeVideoPicture(&source);
  return 1;
}

int32_t MapWorker(MapSlot& slot) {
  // The target is allocated on first use and then kept in the slot for later pictures.
  if (slot.target == nullptr && AllocTargetYuyvPicture(slot.head, &slot.target) != 1) {
    // A borrowed input is freed on the failure path as well, while the slot's own input is kept
    // for the next round.
    if (!slot.ownInput) FreeVideoPicture(&slot.input);
    return 0;
  }
  const int32_t r = MapFrameToTarget(slot.head, *slot.target, *slot.input);
  slot.target->info = slot.input->info;
  slot.target->pictureWord = slot.input->pictureWord;
  if (!slot.ownInput) FreeVideoPicture(&slot.input);
  return r;
}

}  // namespace

int32_t PullMappedPicture(VideoPicture** out) {
  return PullStageEncoderPicture(gMapStage, FillMapSlot, MapWorker, out);
}

int32_t PullEncoderPicture(VideoPicture** out) {
  *out = nullptr;
  if (gStage.stageMode != 0) {
    // A mapping in any mode but 1 goes through the field stage; mode 1, or a mode without mapping,
    // is worked inline on the calling thread.
    if (gStage.mappingApplied && gStage.stageMode != 1) return PullFieldStagePicture(out);
    return ApplyPictureStageInline(out);
  }
  if (gStage.mappingApplied) return PullMappedPicture(out);
  VideoPicture* source = nullptr;
  if (PullSourcePicture(&source) == 0) return 0;
  // A planar picture that already has the encoder's size and luma line width is handed on as it
  // is, without a copy, and ownership passes to the caller.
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
  // The copy lets the decoded picture be freed right away; the caller then owns the new one.
  CopyToEncoderPicture(gStage.head, *enc, *source);
  enc->info = source->info;
  enc->pictureWord = source->pictureWord;
  FreeVideoPicture(&source);
  *out = enc;
  return 1;
}
