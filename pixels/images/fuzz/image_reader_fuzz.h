// One still-image reader over arbitrary bytes, into an image that holds a
// picture and extra data already (a failed load must leave the picture
// intact). Each reader's fuzz target passes its load function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_source.h"
#include "imagefiles.h"

using ImageLoadFunction = int32_t (*)(img::ByteSource& source, IMG_Image* image);

inline int FuzzImageReader(ImageLoadFunction load, const uint8_t* data, size_t size) {
  IMG_Image* image = IMG_Create();
  if (!image || !IMG_SetSize(image, 2, 2)) return 0;
  std::memset(image->pixels, 0x5A, 16);
  IMG_AttachExtraData(image, IMG_CreateExtraData());
  img::MemorySource source(data, size);
  if (load(source, image)) {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < size_t(image->width) * size_t(image->height) * 4; ++i)
      sink = sink ^ image->pixels[i];
  } else if (image->width != 2 || image->height != 2 || image->pixels[15] != 0x5A) {
    __builtin_trap();
  }
  IMG_Destroy(image);
  return 0;
}
