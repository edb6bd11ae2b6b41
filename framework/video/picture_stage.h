#pragma once
// The encoder's single source of pictures and the source pull behind it.
// Only the direct path is built here: pictures go from the sequential
// decoder to the encoder without a field or mapping stage.
#include <atomic>
#include <cstdint>

#include "video/video_picture.h"

// Bit 0: the source pictures have ended; bit 1: the silent audio track
// that follows them has ended too.
extern std::atomic<uint32_t> gPicturesEnded;
// Source pictures handed to the encode side in this run.
extern std::atomic<uint32_t> gSourcePicturesTaken;

struct PictureStageConfig {
  int32_t stageMode = 0;  // PictureStageMode of the plan
  bool mappingApplied = false;
};

// Keeps the encoder's head for the pulls. A stage this build does not have
// (a stage mode or a mapping) records -10. 1, or 0 with the result set.
int32_t StartPictureStage(const EncoderPictureHead& head, const PictureStageConfig& config);
void StopPictureStage();

// 1 with the next decoded picture in display order (ownership passes), or 0
// when there is none: end of pictures, a stop or a cancel. It comes from the
// installed source, by default the MPEG video decoder's queue.
int32_t PullDecodedPicture(VideoPicture** out);
using DecodedPictureSource = int32_t (*)(VideoPicture** out);
// A module whose pictures come from another decoder installs its pull here
// before the stage starts; null puts the default back.
void InstallDecodedPictureSource(DecodedPictureSource source);
int32_t PullSourcePicture(VideoPicture** out);
// 1 with a planar picture of the encoder's plane sizes, or 0.
int32_t PullEncoderPicture(VideoPicture** out);
