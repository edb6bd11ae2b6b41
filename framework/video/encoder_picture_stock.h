#pragma once
// Encoder pictures with their pages already mapped, for the in-order
// hand-over of the picture stages: the encoder keeps most pictures of a
// job's first runs alive at once, so each new picture is new memory whose
// first-touch page faults cost more than its conversion. A helper thread
// keeps a few such pictures ready; the hand-over only converts into them.
#include <cstdint>

#include "video/video_picture.h"

// 1 with a picture of the encoder's plane sizes (from the stock, whose
// helper starts on first use, or allocated here when it is empty), or 0
// after SetErrorNoMemory.
int32_t TakeEncoderPicture(VideoPicture** out);
// Joins the helper and frees the pictures still in stock.
void StopEncoderPictureStock();
