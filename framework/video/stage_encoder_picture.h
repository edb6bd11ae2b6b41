#pragma once
// The next picture of an ordered worker stage whose slots hold a YUYV target
// picture (head, target), as the encoder's planar picture: the stage starts
// on first use, and 0 means the stage ended or failed.
#include "common/job_timeline.h"
#include "video/encoder_picture_stock.h"
#include "video/ordered_worker_stage.h"
#include "video/picture_convert.h"
#include "video/video_picture.h"

template <class Slot>
int32_t PullStageEncoderPicture(OrderedWorkerStage<Slot>& stage,
                                typename OrderedWorkerStage<Slot>::Fill fill,
                                typename OrderedWorkerStage<Slot>::Work work, VideoPicture** out) {
  *out = nullptr;
  if (!stage.started() && stage.Start(fill, work) != 1) return 0;
  PrepareEncoderPicture();
  Slot* slot = nullptr;
  if (stage.Next(&slot) != 1 || slot->result != 1) return 0;
  job_timeline::Span converting("to-planar");
  VideoPicture* enc = nullptr;
  if (TakeEncoderPicture(&enc) != 1) return 0;
  ConvertYuyvToPlanar420(slot->head, *enc, slot->target->plane[0]);
  enc->info = slot->target->info;
  enc->pictureWord = slot->target->pictureWord;
  *out = enc;
  return 1;
}
