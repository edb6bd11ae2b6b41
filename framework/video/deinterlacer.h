#pragma once
// The motion-adaptive deinterlacer in front of the field stage: every
// interlaced source picture becomes two progressive YUYV frames, one per
// field in display order; a progressive source passes through as YUYV. It
// runs on its own thread and hands its frames on through a ring of four.
#include <cstdint>

#include "video/video_picture.h"

struct DeinterlacerConfig {
  bool progressive = false;  // the source is progressive
  bool bottomFirst = false;  // the source shows its bottom field first
};

// Readies the deinterlacer of the job (its buffers follow the first
// picture). 1, or 0 after SetErrorNoMemory.
int32_t CreateDeinterlacer(const DeinterlacerConfig& config);
// Waits for its thread (the job has been stopped or its input ended) and
// its analyses, frees its frames and the ring. A no-op when not created.
void DestroyDeinterlacer();

// The stage's pull: the ring and the thread start on first use. 1 with the
// next frame (ownership passes), 0 at the end, on a stop or a failure.
int32_t PullDeinterlacedPicture(VideoPicture** out);
// One step on the caller's thread: 1 with a new YUYV frame (alpha as plane
// 1 when the source has one), 0 at the end or on failure.
int32_t NextDeinterlacedPicture(VideoPicture** out);

// Runs every split of the work on the calling thread when false; the frames
// are the same either way.
void SetDeinterlacerThreads(bool threads);
