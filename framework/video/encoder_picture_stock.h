#pragma once
// Encoder pictures with their pages already mapped, for the in-order
// hand-over of the picture stages: the encoder keeps most pictures of a
// job's first runs alive at once, so each new picture is new memory whose
// first-touch page faults cost more than its conversion. The hand-over
// prepares its next picture before it waits for the stage's next slot, so
// that the faults fall into the wait instead of after it.
#include <cstdint>

#include "video/video_picture.h"

// Allocates the next picture at the encoder's plane sizes and maps its
// pages, unless one is ready; a failure is left to TakeEncoderPicture.
void PrepareEncoderPicture();
// 1 with a picture of the encoder's plane sizes (the prepared one, or one
// allocated here), or 0 after SetErrorNoMemory.
int32_t TakeEncoderPicture(VideoPicture** out);
// Frees a prepared picture that was not taken.
void StopEncoderPictureStock();
