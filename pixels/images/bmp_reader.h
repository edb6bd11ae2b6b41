#pragma once
#include "byte_source.h"
#include "imagefiles.h"

namespace img {

// Windows bitmaps of 4, 8, 24 or 32 bits a pixel without compression, rows
// in either order, into top-down BGRA with alpha 255. The image's extra data
// is dropped whatever the outcome. 1 loaded, 0 refused.
int32_t loadBmp(ByteSource& source, IMG_Image* image);

}  // namespace img
