#pragma once
#include "byte_source.h"
#include "imagefiles.h"

namespace img {

// The first picture of a baseline TIFF file (either byte order, 8 or 16
// bits a sample, uncompressed strips; WhiteIsZero, BlackIsZero, RGB with
// an optional fourth sample as alpha, or palette) into top-down BGRA. A
// success drops the image's extra data and keeps its aspect; a refusal
// leaves the image as it was. 1 loaded, 0 refused.
int32_t loadTiff(ByteSource& source, IMG_Image* image);

}  // namespace img
