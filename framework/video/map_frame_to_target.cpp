/*
 * Brings a picture to the size the encoder head asks for, with the mapping itself done only in
 * packed YUYV. A planar source is first converted into the stage's source frame, and a planar
 * target is converted from the stage's target frame afterwards, while a YUYV side is used in
 * place.
 */
#include <algorithm>
#include <cstring>

#include "probecommon/job_error.h"
#include "video/picture_convert.h"
#include "video/picture_mapping.h"
#include "video/picture_stage_state.h"

namespace {

// YUYV to YUYV of the head's size by the plan, or as it is without one.
int32_t MapYuyv(const EncoderPictureHead& head, uint8_t* target, const uint8_t* source) {
  PictureStageState& s = gPictureStage;
  if (s.plan != nullptr && s.mappingApplied) {
    return MapFrameBuffers(*s.plan, target, source, s.background);
  }
  const SequenceInfo* seq = gSequenceInfo;
  const uint32_t targetPitch = YuyvPitch(head.width);
  const uint32_t sourcePitch = seq != nullptr ? YuyvPitch(seq->width) : targetPitch;
  // Copies only the part both sizes share: 1080 source lines under a 720-line head give the top
  // 720, and target bytes outside that part keep their contents.
  const int32_t lines = seq != nullptr ? std::min(seq->height, head.height) : head.height;
  const size_t bytes = std::min(sourcePitch, targetPitch);
  for (int32_t y = 0; y < lines; ++y) {
    std::memcpy(target + size_t(y) * targetPitch, source + size_t(y) * sourcePitch, bytes);
  }
  return 1;
}

bool EnsureFrame(VideoPicture*& frame, bool sourceSize, const EncoderPictureHead& head) {
  // A frame made by an earlier call is reused without comparing its size to the head.
  if (frame != nullptr) return true;
  return (sourceSize ? AllocYuyvPicture(&frame) : AllocTargetYuyvPicture(head, &frame)) == 1;
}

}  // namespace

int32_t MapFrameToTarget(const EncoderPictureHead& head, VideoPicture& target,
                         const VideoPicture& source) {
  // This path uses neither shared frame, so it needs no lock.
  if (!target.planar() && !source.planar()) {
    return MapYuyv(head, target.plane[0], source.plane[0]);
  }
  PictureStageState& s = gPictureStage;
  // The stage's two frame buffers serve one picture at a time.
  std::lock_guard<std::mutex> hold(s.frameLock);
  const uint8_t* from = source.plane[0];
  if (source.planar()) {
    if (!EnsureFrame(s.sourceFrame, true, head)) return 0;
    ConvertDecodedPictureToYuyv(s.sourceFrame->plane[0], source);
    from = s.sourceFrame->plane[0];
  }
  if (!target.planar()) return MapYuyv(head, target.plane[0], from);
  if (!EnsureFrame(s.targetFrame, false, head)) return 0;
  if (MapYuyv(head, s.targetFrame->plane[0], from) != 1) return 0;
  ConvertYuyvToPlanar420(head, target, s.targetFrame->plane[0]);
  return 1;
}
