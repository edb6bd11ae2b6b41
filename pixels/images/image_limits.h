#pragma once
// The one check every picture size passes before anything is allocated, so
// that no product of sides can wrap.
#include <cstddef>
#include <cstdint>

#include "imagefiles.h"

namespace img {

inline bool sizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= IMG_MAX_SIDE && height <= IMG_MAX_SIDE &&
         width * height <= IMG_MAX_PIXELS;
}

// Bytes of a BGRA picture of an allowed size.
inline size_t bgraBytes(int64_t width, int64_t height) { return size_t(width * height * 4); }

// A buffer of an image whose size passed sizeAllowed.
inline bool hasPicture(const IMG_Image* image) {
  return image && image->pixels && sizeAllowed(image->width, image->height);
}

// Gives the image a buffer it takes over (allocated with malloc) and its size.
void replacePixels(IMG_Image* image, uint8_t* pixels, int32_t width, int32_t height);

}  // namespace img
