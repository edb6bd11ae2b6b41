#pragma once
// The encoder's single source of pictures and the source pull behind it:
// the direct path, and the frame-mapping stage that carries out a plan's
// size, aspect and placement change, and the field stage (deinterlacing and
// field building) in front of it.
#include <atomic>
#include <cstdint>

#include "settings/picture_plan.h"
#include "video/video_picture.h"

// Bit 0: the source pictures have ended; bit 1: the silent audio track
// that follows them has ended too.
extern std::atomic<uint32_t> gPicturesEnded;
// Source pictures handed to the encode side in this run.
extern std::atomic<uint32_t> gSourcePicturesTaken;

struct PictureStageConfig {
  int32_t stageMode = 0;  // PictureStageMode of the plan
  bool mappingApplied = false;
  // The job's plan, read by the mapping while the stage runs (its alpha
  // settings are written on first use); needed when a mapping is applied.
  mp2::PicturePlan* plan = nullptr;
  // YUYV of the target size for the border, or null for black.
  const uint8_t* background = nullptr;
  // For the field stage: the target's first field (0 top, 1 bottom), the
  // plan's two rate words (unequal: two source frames per target picture)
  // and how the source is scanned.
  int32_t firstFieldParity = 0;
  int32_t halvingFlag = 1;
  int32_t doublingFlag = 1;
  bool sourceProgressive = false;
  bool sourceBottomFirst = false;
};

// Keeps the encoder's head for the pulls and readies the deinterlacer for a
// stage mode. A stage mode a plan cannot give or a mapping without a plan
// records -10. 1, or 0 with the result set.
int32_t StartPictureStage(const EncoderPictureHead& head, const PictureStageConfig& config);
// Lets tests run the stage modes 1 (deinterlace only) and 4 (fields only),
// which no plan gives.
void SetPictureStageTestModes(bool allow);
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
// The frame-mapping stage's consumer end: 1 with a mapped encoder picture,
// or 0 at the end, on a stop or a failure.
int32_t PullMappedPicture(VideoPicture** out);
// 1 with a planar picture of the encoder's plane sizes, or 0.
int32_t PullEncoderPicture(VideoPicture** out);
