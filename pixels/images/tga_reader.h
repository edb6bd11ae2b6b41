#pragma once
#include "byte_source.h"
#include "imagefiles.h"

namespace img {

// TGA files of image types 1-3 and 9-11 into top-down BGRA. The extension
// area of a TGA 2.0 file replaces the image's extra data; a footer without
// one drops it; a file without footer leaves it. 1 loaded, 0 refused.
int32_t loadTarga(ByteSource& source, IMG_Image* image);

}  // namespace img
