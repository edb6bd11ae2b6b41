#pragma once
// A decoded picture of the H.264 library copied into a picture record of
// its own, as the library's planes live only during its callback.
#include <cstdint>

#include "avcdecoder/avcd.h"
#include "video/video_picture.h"

// 1, or -2 with *out null: a planar picture with the record's pitches,
// camera words absent, picture word 1.
int32_t CopyDecodedPicture(VideoPicture** out, const avcd_picture* picture);
