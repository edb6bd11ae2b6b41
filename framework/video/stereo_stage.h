#pragma once
// The stereo stage: for a source decoded with both views, a feeder pulls
// each pair of decoded pictures (base view first), a worker per pair runs
// the module's composition step with a double-width picture the slot keeps,
// and the consumer takes the composed pictures in source order.
#include <atomic>
#include <cstdint>

#include "video/video_picture.h"

// 3: the source pull goes through this stage. Only modules whose decoders
// deliver two views set it; every other job leaves it 0.
extern std::atomic<int32_t> gStereoMode;

// The two-view pull of the module's decoders: 1 with both views (ownership
// passes), 0 at the end of pictures or on a stop.
using StereoPairSource = int32_t (*)(VideoPicture** left, VideoPicture** right);
// The composition step: consumes both views, fills out with one picture of
// the source size that carries the left view's PictureInfo. 1, or 0 with
// the job's error recorded. scratch is the slot's double-width picture.
using StereoCompose = int32_t (*)(VideoPicture** out, VideoPicture* left, VideoPicture* right,
                                  VideoPicture* scratch);

struct StereoStageConfig {
  StereoPairSource pull = nullptr;
  StereoCompose compose = nullptr;
  // Bytes of a slot's double-width picture (0: the step allocates its own).
  uint32_t (*scratchBytes)() = nullptr;
};
// Installed by the module before the stage's first pull.
void InstallStereoStage(const StereoStageConfig& config);

// 1 with the next composed picture in source order, or 0 at the end, on a
// stop or after a failure. The stage starts on the first call.
int32_t PullStereoPicture(VideoPicture** out);
// Joins the feeder and the workers and frees every slot's pictures; a no-op
// when the stage never started. The job has been stopped (or its input has
// ended) before.
void StopStereoWorkers();
