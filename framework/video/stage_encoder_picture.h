#pragma once
// The next picture of an ordered worker stage whose slots hold a YUYV target
// picture (head, target), as the encoder's planar picture: the stage starts
// on first use, and 0 means the stage ended or failed. Each slot's worker
// converts its target into a planar picture of the slot's own (planar), so
// that the conversion and the first touch of the new picture's pages run
// beside the other workers instead of on the one thread that hands the
// pictures on in order. The pictures come from the encoder-picture pool,
// open while the stage runs: the encoder frees each one once it has copied
// it, so the workers write into blocks already faulted in.
#include "common/job_timeline.h"
#include "video/encoder_picture_pool.h"
#include "video/ordered_worker_stage.h"
#include "video/picture_convert.h"
#include "video/video_picture.h"

// The worker's second step: the slot's target as an encoder picture, which
// the slot holds until the consumer takes it. A reused block holds an
// earlier picture: the conversion writes every byte of the planes.
template <class Slot>
int32_t ConvertSlotToEncoderPicture(Slot& slot) {
  job_timeline::Span converting("to-planar");
  FreeVideoPicture(&slot.planar);
  if (TakeEncoderPicture(&slot.planar) != 1) return 0;
  ConvertYuyvToPlanar420(slot.head, *slot.planar, slot.target->plane[0]);
  slot.planar->info = slot.target->info;
  slot.planar->pictureWord = slot.target->pictureWord;
  return 1;
}

template <class Slot>
int32_t PullStageEncoderPicture(OrderedWorkerStage<Slot>& stage,
                                typename OrderedWorkerStage<Slot>::Fill fill,
                                typename OrderedWorkerStage<Slot>::Work work, VideoPicture** out) {
  *out = nullptr;
  if (!stage.started()) {
    // Closed by StopStageEncoderPictures once the stage has stopped.
    OpenEncoderPicturePool();
    auto mapAndConvert = [work](Slot& slot) {
      return work(slot) == 1 ? ConvertSlotToEncoderPicture(slot) : 0;
    };
    if (stage.Start(fill, mapAndConvert) != 1) return 0;
  }
  Slot* slot = nullptr;
  if (stage.Next(&slot) != 1 || slot->result != 1) {
    // The stage has ended: its workers take no more blocks, so those the
    // encoders give back from now on are of no more use.
    EndEncoderPictureTakes();
    return 0;
  }
  *out = slot->planar;
  slot->planar = nullptr;
  return 1;
}

// Stops the stage, has free(slot) free what each slot holds, and closes the
// pool the stage's start opened.
template <class Slot, class FreeSlot>
void StopStageEncoderPictures(OrderedWorkerStage<Slot>& stage, FreeSlot freeSlot) {
  const bool started = stage.started();
  stage.Stop();
  for (Slot& s : stage.slots()) freeSlot(s);
  stage.slots().clear();
  if (started) CloseEncoderPicturePool();
}
