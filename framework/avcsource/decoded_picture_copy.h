#pragma once
// A decoded picture of the H.264 library copied into a picture record of
// its own, as the library's planes live only during its callback.
#include <cstdint>

#include "avcdecoder/avcd.h"
#include "video/video_picture.h"

// 1, or -2 with *out null: a planar picture with the record's pitches,
// camera words absent, picture word 1.
int32_t CopyDecodedPicture(VideoPicture** out, const avcd_picture* picture);
// The same into the plane sizes of the job's sequence, for a picture whose
// size or pitches differ from the first one's (a new sequence of another
// size): what both share is copied, the rest is black. The stages behind
// read every picture with the sequence's geometry, never past its planes.
int32_t CopyDecodedPictureToSequence(VideoPicture** out, const avcd_picture* picture,
                                     const SequenceInfo& sequence);
// True when the picture has the sequence's size and pitches.
bool PictureFitsSequence(const avcd_picture* picture, const SequenceInfo& sequence);
