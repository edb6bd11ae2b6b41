#include "video/field_stage.h"

#include <utility>

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "video/deinterlacer.h"
#include "video/field_lines.h"
#include "video/ordered_worker_stage.h"
#include "video/picture_convert.h"
#include "video/picture_mapping.h"
#include "video/picture_stage_state.h"
#include "video/stage_encoder_picture.h"

namespace {

struct FieldSlot : OrderedSlot {
  EncoderPictureHead head;  // the stage's private copy
  VideoPicture* first = nullptr;
  VideoPicture* second = nullptr;
  VideoPicture* target = nullptr;  // encoder size, YUYV
  VideoPicture* planar = nullptr;  // the target converted, until the consumer takes it

  void TakeFilled(FieldSlot& spare) {
    std::swap(head, spare.head);
    std::swap(first, spare.first);
    std::swap(second, spare.second);
  }
};
OrderedWorkerStage<FieldSlot> gFieldStage;

// Frames that make one target picture: two when each field has its own.
int32_t FramesPerPicture() {
  const PictureStageState& s = gPictureStage;
  if (s.stageMode == 7) return 2;
  if ((s.stageMode == 4 || s.stageMode == 6) && s.ratesDiffer) return 2;
  return 1;
}

// The first field from a, the other from b (which may be a), through the
// plan; b's PictureInfo is merged in when it is another frame.
int32_t MapTwoFields(VideoPicture& target, VideoPicture& a, VideoPicture& b) {
  PictureStageState& s = gPictureStage;
  const int32_t first = s.firstFieldParity & 1;
  if (MapPictureField(*s.plan, target, a, first, s.background) != 1) return 0;
  if (MapPictureFieldWithMatrix(*s.plan, target, b, first ^ 1) != 1) return 0;
  target.info = a.info;
  target.pictureWord = a.pictureWord;
  if (&a != &b) MergePictureInfo(target.info, b.info);
  return 1;
}

// The input ran dry without a stop or a failure: a frame left without a
// partner still makes a picture, both fields from it, so that no source
// picture is lost at the end.
bool EndedCleanly() { return JobKeepsRunning() && GetJobResult() == 1; }

int32_t FillFieldSlot(FieldSlot& slot) {
  slot.head = gPictureStage.head;
  if (PullDeinterlacedPicture(&slot.first) != 1) return 0;
  if (FramesPerPicture() == 2 && PullDeinterlacedPicture(&slot.second) != 1 && !EndedCleanly()) {
    FreeVideoPicture(&slot.first);
    return 0;
  }
  return 1;
}

int32_t FieldStageWorker(FieldSlot& slot) {
  int32_t r = 0;
  if (slot.target != nullptr || AllocTargetYuyvPicture(slot.head, &slot.target) == 1) {
    if (gPictureStage.stageMode == 3) {
      r = MapFrameToTarget(slot.head, *slot.target, *slot.first);
      slot.target->info = slot.first->info;
      slot.target->pictureWord = slot.first->pictureWord;
    } else {
      VideoPicture& b = slot.second != nullptr ? *slot.second : *slot.first;
      r = MapTwoFields(*slot.target, *slot.first, b);
    }
  }
  FreeVideoPicture(&slot.first);
  FreeVideoPicture(&slot.second);
  return r;
}

// Takes the YUYV picture of the head's size into a new encoder picture.
int32_t ToEncoderPicture(const VideoPicture& picture, VideoPicture** out) {
  VideoPicture* enc = nullptr;
  if (AllocEncoderPicture(&enc) != 1) return 0;
  CopyToEncoderPicture(gPictureStage.head, *enc, picture);
  enc->info = picture.info;
  enc->pictureWord = picture.pictureWord;
  *out = enc;
  return 1;
}

// Even lines of a and odd lines of b into a (the other way round when the
// bottom field comes first), the alpha planes too when both have one.
void Weave(VideoPicture& a, VideoPicture& b, uint32_t pitch, int32_t width, int32_t lines) {
  const bool bottomFirst = (gPictureStage.firstFieldParity & 1) != 0;
  for (int plane = 0; plane < 2; ++plane) {
    if (a.plane[plane] == nullptr || b.plane[plane] == nullptr) continue;
    const uint8_t* even = bottomFirst ? b.plane[plane] : a.plane[plane];
    const uint8_t* odd = bottomFirst ? a.plane[plane] : b.plane[plane];
    WeaveFields(a.plane[plane], even, odd, pitch, width, lines);
  }
  MergePictureInfo(a.info, b.info);
}

int32_t InlineOnePicture(VideoPicture** out) {
  PictureStageState& s = gPictureStage;
  const EncoderPictureHead& head = s.head;
  VideoPicture* a = nullptr;
  if (PullDeinterlacedPicture(&a) != 1) return 0;
  int32_t r = 0;
  if (s.stageMode == 1 || (s.stageMode == 4 && !s.mappingApplied)) {
    r = ToEncoderPicture(*a, out);
  } else if (s.mappingApplied && s.stageMode != 3) {
    VideoPicture* t = nullptr;
    if (AllocTargetYuyvPicture(head, &t) == 1 && MapTwoFields(*t, *a, *a) == 1) {
      r = ToEncoderPicture(*t, out);
    }
    FreeVideoPicture(&t);
  } else {
    // Mode 3, and mode 6 without a plan: the frame as a frame.
    VideoPicture* t = s.scratch[0];
    VideoPicture* own = nullptr;
    if (s.mappingApplied && AllocTargetYuyvPicture(head, &own) == 1) t = own;
    if (t != nullptr && MapFrameToTarget(head, *t, *a) == 1) {
      t->info = a->info;
      t->pictureWord = a->pictureWord;
      r = ToEncoderPicture(*t, out);
    }
    FreeVideoPicture(&own);
  }
  FreeVideoPicture(&a);
  return r;
}

int32_t InlineTwoPictures(VideoPicture** out) {
  PictureStageState& s = gPictureStage;
  const EncoderPictureHead& head = s.head;
  VideoPicture* a = nullptr;
  VideoPicture* b = nullptr;
  if (PullDeinterlacedPicture(&a) != 1) return 0;
  if (PullDeinterlacedPicture(&b) != 1 && !EndedCleanly()) {
    FreeVideoPicture(&a);
    return 0;
  }
  // Without b the last frame gives both fields.
  VideoPicture& second = b != nullptr ? *b : *a;
  int32_t r = 0;
  if (s.mappingApplied) {
    VideoPicture* t = nullptr;
    if (AllocTargetYuyvPicture(head, &t) == 1 && MapTwoFields(*t, *a, second) == 1) {
      r = ToEncoderPicture(*t, out);
    }
    FreeVideoPicture(&t);
  } else if (s.stageMode == 4) {
    const SequenceInfo* seq = gSequenceInfo;
    if (seq != nullptr) {
      if (b != nullptr) Weave(*a, *b, YuyvPitch(seq->width), seq->width, seq->height);
      r = ToEncoderPicture(*a, out);
    }
  } else {
    VideoPicture* ta = s.scratch[0];
    VideoPicture* tb = s.scratch[1];
    if (MapFrameToTarget(head, *ta, *a) == 1 &&
        (b == nullptr || MapFrameToTarget(head, *tb, *b) == 1)) {
      ta->info = a->info;
      ta->pictureWord = a->pictureWord;
      if (b != nullptr) {
        tb->info = b->info;
        Weave(*ta, *tb, YuyvPitch(head.width), head.width, head.height);
      }
      r = ToEncoderPicture(*ta, out);
    }
  }
  FreeVideoPicture(&a);
  FreeVideoPicture(&b);
  return r;
}

}  // namespace

int32_t PullFieldStagePicture(VideoPicture** out) {
  return PullStageEncoderPicture(gFieldStage, FillFieldSlot, FieldStageWorker, out);
}

int32_t ApplyPictureStageInline(VideoPicture** out) {
  *out = nullptr;
  if (gPictureStage.stageMode != 1 && FramesPerPicture() == 2) return InlineTwoPictures(out);
  return InlineOnePicture(out);
}

void StopFieldStageWorkers() {
  StopStageEncoderPictures(gFieldStage, [](FieldSlot& s) {
    FreeVideoPicture(&s.first);
    FreeVideoPicture(&s.second);
    FreeVideoPicture(&s.target);
    FreeVideoPicture(&s.planar);
  });
}
