#pragma once
// Carries out a job's picture plan on one picture at a time: scales and
// places the source rectangle into the target rectangle through the
// rectangle mapping, fills the border black or from the background picture,
// treats fields as the plan says and converts the placement between BT.601
// and BT.709. Pictures are YUYV with an optional 16-bit alpha plane.
#include <cstdint>

#include "settings/picture_plan.h"
#include "video/video_picture.h"

// Per filter code: the flag word for field-wise and for frame-wise mapping.
extern const uint32_t kResizeFlagTable[8][2];

// Each gives 1, or 0 when the mapping refused the call (-10 recorded); the
// target is then not a picture to pass on. Background: a YUYV picture of the
// target's size and pitch, or null for black.
// One field of the target (0 top, else bottom) after the border work.
int32_t MapPictureField(mp2::PicturePlan& plan, VideoPicture& target, const VideoPicture& source,
                        int32_t field, const uint8_t* background);
// The other field of the same target: no border work, then the matrix step.
int32_t MapPictureFieldWithMatrix(mp2::PicturePlan& plan, VideoPicture& target,
                                  const VideoPicture& source, int32_t field);
// A whole frame by the plan's MappingDiffBits.
int32_t MapPictureFrame(mp2::PicturePlan& plan, VideoPicture& target, const VideoPicture& source,
                        const uint8_t* background);
// MapPictureFrame on two bare pixel buffers (no alpha planes).
int32_t MapFrameBuffers(mp2::PicturePlan& plan, uint8_t* target, const uint8_t* source,
                        const uint8_t* background);
// Frees the plan's scratch buffers that are set and clears all three.
void FreeMapScratch(mp2::PicturePlan& plan);
void SetMapImagePixels(map_image& image, uint8_t* pixels);

// The words the mapping was last asked with on this thread, for tests that
// check the filter choice.
uint32_t LastMapFlagsForTest();
