#pragma once
// What the picture stages of one job share: the encoder's head, the plan
// and the buffers of the mapping. Only the stage files include this.
#include <cstdint>
#include <mutex>

#include "video/picture_stage.h"

struct PictureStageState {
  EncoderPictureHead head;
  bool started = false;
  bool mappingApplied = false;
  int32_t stageMode = 0;
  mp2::PicturePlan* plan = nullptr;
  const uint8_t* background = nullptr;
  int32_t firstFieldParity = 0;
  bool ratesDiffer = false;
  // Source size and target size YUYV for the planar cases of the frame
  // mapping, made on first use; one caller at a time.
  VideoPicture* sourceFrame = nullptr;
  VideoPicture* targetFrame = nullptr;
  std::mutex frameLock;
  // Target size YUYV, for the field work when no plan maps.
  VideoPicture* scratch[2] = {nullptr, nullptr};
};
extern PictureStageState gPictureStage;

// The source picture (planar or YUYV) mapped by the plan into the target
// picture (planar or YUYV, the head's size); without a plan the picture is
// taken over as it is. 1, or 0 with the result set.
int32_t MapFrameToTarget(const EncoderPictureHead& head, VideoPicture& target,
                         const VideoPicture& source);
