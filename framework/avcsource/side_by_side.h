#pragma once
// Two views of a 3D source as one picture: the base (left) view in the left
// half, the dependent (right) view in the right half, each squeezed to half
// the width so that the picture keeps the size of one view. Both views are
// first written into a double-width packed picture (2W x H, pitch 4W), which
// the stereo stage lends per worker so that a composition allocates only
// its result.
#include <cstdint>

#include "video/video_picture.h"

// 1 with the composed picture (packed YUYV, W x H, the left view's
// PictureInfo) stored through out; 0 with nothing stored after a memory
// failure (-2) or a refused mapping (-99). Both views are freed in every
// case; a lent scratch stays the caller's.
int32_t ComposeSideBySide(VideoPicture** out, VideoPicture* left, VideoPicture* right,
                          VideoPicture* scratch);

// One view into one half of the double-width picture; destination is the
// first byte of the half in row 0.
void CopyPackedViewToHalf(uint8_t* destination, const VideoPicture& view);
void ConvertPlanarViewToHalf(uint8_t* destination, const VideoPicture& view);

// Bytes of the double-width picture of the job's decoded size.
uint32_t DoubleWidthPictureBytes();

// Test seam: how the composition allocates its packed pictures.
using SideBySideAlloc = int32_t (*)(VideoPicture** out, uint32_t bytes);
extern SideBySideAlloc gSideBySideAlloc;
