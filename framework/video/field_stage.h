#pragma once
// The field stage between the deinterlacer and the encoder: progressive
// frames mapped as frames, or into the two fields of each target picture
// from one frame or from two, on an ordered two-worker stage; and the same
// work on the encoder's thread where no plan maps.
#include <cstdint>

#include "video/video_picture.h"

// 1 with an encoder picture, or 0 at the end, on a stop or a failure.
int32_t PullFieldStagePicture(VideoPicture** out);
int32_t ApplyPictureStageInline(VideoPicture** out);
// The job has been stopped or its input ended: joins the stage, frees its
// slots. A no-op when it never started.
void StopFieldStageWorkers();
